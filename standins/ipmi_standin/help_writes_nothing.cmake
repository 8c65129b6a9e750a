# make-sample-sel --help and -h print the usage and leave the directory they
# run in empty. COMMAND: the program, after its emulator in a cross build,
# as words separated by '|'; DIR: a scratch directory.
string(REPLACE "|" ";" command "${COMMAND}")
foreach(option --help -h)
  file(REMOVE_RECURSE "${DIR}")
  file(MAKE_DIRECTORY "${DIR}")
  execute_process(COMMAND ${command} ${option} WORKING_DIRECTORY "${DIR}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out)
  file(GLOB left RELATIVE "${DIR}" "${DIR}/*")
  if(NOT status EQUAL 0 OR NOT out MATCHES "^usage: make-sample-sel OUTPUT\n" OR left)
    message(FATAL_ERROR "make-sample-sel ${option}: exit status ${status}, output '${out}', "
      "files written: '${left}'")
  endif()
endforeach()
file(REMOVE_RECURSE "${DIR}")
