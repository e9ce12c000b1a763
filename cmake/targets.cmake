# How a target of this project is declared.

add_library(zeb_common INTERFACE)
target_include_directories(zeb_common INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
target_link_libraries(zeb_common INTERFACE Boost::headers Threads::Threads)

# zeb_precompiled_header(NAME HEADER...): a target whose only product is the precompiled header.
function(zeb_precompiled_header name)
  file(CONFIGURE OUTPUT ${name}.cpp CONTENT "")
  add_library(${name} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE zeb_common)
  target_precompile_headers(${name} PRIVATE ${ARGN})
endfunction()

zeb_precompiled_header(zeb_pch ${PROJECT_SOURCE_DIR}/cmake/precompiled.hpp)

# zeb_library(NAME SOURCES file... [PUBLIC target...] [PRIVATE target...])
function(zeb_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;PUBLIC;PRIVATE")
  add_library(${name} STATIC ${arg_SOURCES})
  target_link_libraries(${name} PUBLIC zeb_common ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  target_precompile_headers(${name} REUSE_FROM zeb_pch)
  target_link_libraries(${name} PRIVATE asio_library) # the precompiled header refers to it
  # Compile without waiting for the libraries below to be archived.
  set_target_properties(${name} PROPERTIES OPTIMIZE_DEPENDENCIES ON)
endfunction()
