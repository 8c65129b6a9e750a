# project_test(NAME SOURCES <files...> LIBRARIES <targets...> [LABEL <label>])
# One GoogleTest program, its cases registered with CTest one by one. The
# discovery runs the binary, through qemu-arm in the cross build, so it gets
# time to spare. LABEL marks the cases for ctest -L and adds the program to
# the target <label>_tests, so a preset can build just those (the tsan
# preset builds and runs provider_tests).
function(project_test name)
  cmake_parse_arguments(arg "" "LABEL" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  set(label_property "")
  if(arg_LABEL)
    set(label_property LABELS ${arg_LABEL})
    if(NOT TARGET ${arg_LABEL}_tests)
      add_custom_target(${arg_LABEL}_tests)
    endif()
    add_dependencies(${arg_LABEL}_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${label_property})
endfunction()
