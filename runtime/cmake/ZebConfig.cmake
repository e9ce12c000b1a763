# What find_package(Zeb) reads, once a runtime's folder is in CMAKE_PREFIX_PATH.

include(CMakeFindDependencyMacro)
find_dependency(Protobuf)

get_filename_component(ZEB_RUNTIME_ROOT "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
file(STRINGS "${ZEB_RUNTIME_ROOT}/VERSION" ZEB_RUNTIME_VERSION LIMIT_COUNT 1)

if(NOT TARGET zeb::messages)
  add_library(zeb::messages SHARED IMPORTED)
  set_target_properties(zeb::messages PROPERTIES
    IMPORTED_LOCATION "${ZEB_RUNTIME_ROOT}/lib/libzeb_messages.so"
    INTERFACE_INCLUDE_DIRECTORIES "${ZEB_RUNTIME_ROOT}/include"
    INTERFACE_LINK_LIBRARIES protobuf::libprotobuf)
endif()

include("${CMAKE_CURRENT_LIST_DIR}/zeb_add_component.cmake")
