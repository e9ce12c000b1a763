# Compiler and linker settings. They are the same for every target, which lets all targets share
# one precompiled header.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(ZEB_WERROR)
  add_compile_options(-Werror)
endif()

# The static libraries end up in a shared one, where calls among them should stay direct.
add_compile_options(-fPIC -fno-semantic-interposition -fvisibility-inlines-hidden)
# Thread-local variables, Asio's among them, are then reached through descriptors: in a library
# that is loaded with the program, that is a load and not a call into the dynamic linker.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  add_compile_options(-mtls-dialect=gnu2)
endif()

# Assertions and exceptions name their file by its path in the repository.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports these inside boost::optional and std::string, where they are wrong.
  add_compile_options(-Wno-maybe-uninitialized -Wno-restrict)
  if(ZEB_SANITIZE STREQUAL "thread")
    add_compile_options(-Wno-tsan) # Asio's fences, which stand beside real locks
  endif()
endif()

if(ZEB_SANITIZE)
  add_compile_options(-fsanitize=${ZEB_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZEB_SANITIZE})
endif()

find_program(ZEB_CCACHE ccache)
if(ZEB_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_DEPEND=1 CCACHE_INODECACHE=1 ${ZEB_CCACHE})
endif()
