# Runs every demo program against the simulated reader, one after the other,
# and shows each transcript. A program that stops early is a result to show,
# not a build failure, so exit statuses are reported and never fail the run.
#   cmake -DSIM=<corvex-sim> -DPROGRAMS=<path;path;...> -P run_demos.cmake
foreach(program IN LISTS PROGRAMS)
  get_filename_component(name "${program}" NAME)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "=== ${name} ===")
  execute_process(COMMAND "${SIM}" run -- "${program}" RESULT_VARIABLE rc)
  if(NOT rc STREQUAL "0")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo
                    "(${name} under corvex-sim ended with: ${rc})")
  endif()
endforeach()
