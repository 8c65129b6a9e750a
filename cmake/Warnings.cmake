# Warnings for the project's own code. The development and CI presets make
# every warning an error; a build for the controller or with another
# compiler keeps them warnings, so a new compiler's new warning cannot stop
# a release build.
option(PROJECT_WARNINGS_AS_ERRORS "Make every compiler warning an error" OFF)
add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wimplicit-fallthrough
  -Wundef -Wcast-qual
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
if(PROJECT_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()
