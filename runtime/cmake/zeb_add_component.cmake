# zeb_add_component(NAME SOURCES file... [OUTPUT_DIRECTORY folder])
#
# Builds NAME.zpk, in the current binary folder or in another, which may be given relative to that.
# NAME is also the target of the component's library, to which more libraries and options can be
# added as usual.
function(zeb_add_component name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_DIRECTORY" "SOURCES")
  get_filename_component(folder "${arg_OUTPUT_DIRECTORY}" ABSOLUTE
    BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(contents "${CMAKE_CURRENT_BINARY_DIR}/${name}.contents")
  set(archive "${folder}/${name}.zpk")

  add_library(${name} MODULE ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE zeb::messages)
  target_compile_features(${name} PRIVATE cxx_std_17)
  # A worker may hold two versions at once and unloads the old one, so they must share no symbol,
  # and g++ must not mark any as unique in the process.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY "${contents}"
    SKIP_BUILD_RPATH ON)

  file(GENERATE OUTPUT "${contents}/manifest.json" CONTENT
    "{\"runtime\": \"${ZEB_RUNTIME_VERSION}\", \"library\": \"$<TARGET_FILE_NAME:${name}>\"}\n")
  add_custom_command(OUTPUT "${archive}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    COMMAND "${CMAKE_COMMAND}" -E chdir "${contents}" "${CMAKE_COMMAND}"
            -E tar cf "${archive}" --format=zip manifest.json $<TARGET_FILE_NAME:${name}>
    DEPENDS ${name} "${contents}/manifest.json"
    COMMENT "Packing ${name}.zpk"
    VERBATIM)
  add_custom_target(${name}_zpk ALL DEPENDS "${archive}")
endfunction()
