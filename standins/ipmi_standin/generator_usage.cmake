# make-sample-sel as a user meets it: --help and -h print the usage and
# write nothing; every bad command line gives one line on standard error,
# exit status 1 and no file; --records writes its count of records.
# COMMAND: the program, after its emulator in a cross build, as words
# separated by '|'; DIR: a scratch directory. Each case below is its
# arguments separated by '|'.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" command "${COMMAND}")
set(try " (try 'make-sample-sel --help')\n")

# Runs the program with the case's arguments in an empty DIR.
macro(run case)
  file(REMOVE_RECURSE "${DIR}")
  file(MAKE_DIRECTORY "${DIR}")
  string(REPLACE "|" ";" arguments "${case}")
  execute_process(COMMAND ${command} ${arguments} WORKING_DIRECTORY "${DIR}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(GLOB left RELATIVE "${DIR}" "${DIR}/*")
endmacro()

macro(fail case)
  message(FATAL_ERROR "make-sample-sel '${case}': exit status ${status}, output '${out}', "
    "errors '${err}', files written: '${left}'")
endmacro()

foreach(case --help -h)
  run("${case}")
  string(FIND "${out}" "usage: make-sample-sel [--records N [--seed S]] OUTPUT\n" at)
  if(NOT (status EQUAL 0 AND at EQUAL 0 AND NOT left))
    fail("${case}")
  endif()
endforeach()

set(refusals
  "" "no OUTPUT given"
  "--records" "option '--records' needs a value"
  "--records|70000|out.sel" "--records takes a count from 0 to 65535, not '70000'"
  "--records|-1|out.sel" "--records takes a count from 0 to 65535, not '-1'"
  "--records|12x|out.sel" "--records takes a count from 0 to 65535, not '12x'"
  "--records=|out.sel" "--records takes a count from 0 to 65535, not ''"
  "--seed|5|out.sel" "--seed needs --records"
  "--records|3|--seed|x|out.sel" "--seed takes a number from 0 to 4294967295, not 'x'"
  "--records|3|--seed=4294967296|out.sel" "--seed takes a number from 0 to 4294967295, not '4294967296'"
  "--bogus|out.sel" "unknown option '--bogus'"
  "a.sel|b.sel" "unexpected argument 'b.sel'")
list(LENGTH refusals length)
math(EXPR last "${length} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET refusals ${i} case)
  list(GET refusals ${j} message)
  run("${case}")
  if(NOT (status EQUAL 1 AND out STREQUAL "" AND err STREQUAL "make-sample-sel: ${message}${try}" AND NOT left))
    fail("${case}")
  endif()
endforeach()

run("--records|1|missing/out.sel")
if(NOT (status EQUAL 1 AND err STREQUAL "make-sample-sel: cannot write missing/out.sel: No such file or directory\n"))
  fail("--records|1|missing/out.sel")
endif()

foreach(count 0 65535)
  run("--records|${count}|out.sel")
  file(SIZE "${DIR}/out.sel" size)
  math(EXPR expected "${count} * 16")
  if(NOT (status EQUAL 0 AND size EQUAL expected))
    fail("--records|${count}|out.sel")
  endif()
endforeach()
file(REMOVE_RECURSE "${DIR}")
