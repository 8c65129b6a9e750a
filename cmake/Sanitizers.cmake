# SANITIZERS: a list such as "address;undefined". Any report aborts the
# program, so a sanitizer finding always fails the test that triggered it.
set(SANITIZERS "" CACHE STRING "Sanitizers to build with (e.g. address;undefined)")
if(SANITIZERS)
  list(JOIN SANITIZERS "," _sanitizer_list)
  add_compile_options(-fsanitize=${_sanitizer_list} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_sanitizer_list} -fno-sanitize-recover=all)
endif()
