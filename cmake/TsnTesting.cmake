# One GoogleTest executable per test source file, registered with CTest.
#   tsn_add_gtests(PREFIX <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# Each file tests/foo_test.cc becomes the executable <prefix>_foo_test.
find_package(GTest REQUIRED)
include(GoogleTest)

function(tsn_add_gtests)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(stem ${src} NAME_WE)
    set(target ${ARG_PREFIX}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${target}
      TEST_PREFIX "${target}."
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${ARG_PREFIX};${ARG_LABELS}")
  endforeach()
endfunction()

# Restricts a shared library's dynamic symbol table to the given version script.
function(tsn_export_map target map_file)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map_file}" "LINKER:--no-undefined")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map_file})
endfunction()
