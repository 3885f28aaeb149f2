# The tree's optional parts (tests, benchmarks, fuzzing, the PC/SC driver,
# the Python package) build only where what they need is installed; the
# library, the simulator, the demos and the tool need nothing but cmake and
# a C++ compiler. A part that cannot or need not be built says so in one
# configure line, with the Debian packages that bring it:
#
#   corvex_skip_part(tests "GoogleTest not found" "libgtest-dev libgmock-dev")
#   -- corvex: tests skipped: GoogleTest not found (Debian: libgtest-dev libgmock-dev)
#
# The packages may also be given as separate arguments.
function(corvex_skip_part part reason packages)
  set(all ${packages} ${ARGN})
  list(JOIN all " " joined)
  message(STATUS "corvex: ${part} skipped: ${reason} (Debian: ${joined})")
endfunction()

# A part that has a preset of its own (benchmarks, fuzzing) is not built by
# the others. That is no fault, so its line says where it is built and
# names packages only when they are missing:
#
#   corvex_other_preset(benchmarks bench "${benchmark_FOUND}" libbenchmark-dev)
#   -- corvex: benchmarks: built by cmake --preset bench, not by this configuration
#   -- corvex: benchmarks: built by cmake --preset bench, not by this
#      configuration; that needs (Debian) libbenchmark-dev
function(corvex_other_preset part preset available packages)
  set(line "corvex: ${part}: built by cmake --preset ${preset}, not by this configuration")
  if(NOT available)
    string(APPEND line "; that needs (Debian) ${packages}")
  endif()
  message(STATUS "${line}")
endfunction()
