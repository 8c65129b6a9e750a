# project_test(NAME SOURCES <files...> LIBRARIES <targets...>)
# One GoogleTest program, its cases registered with CTest one by one. The
# discovery runs the binary, through qemu-arm in the cross build, so it gets
# time to spare.
function(project_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
