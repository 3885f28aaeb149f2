# Every test's name fits CTest's output in 120 columns: a line holds the
# test's number twice and the count (up to 4 digits each), the name, at
# least four dots and the result with its time, so names may have 72
# characters. Run as a test of the build tree it lists:
#   cmake -DCTEST=ctest -DBUILD=DIR -P names_fit.cmake
set(limit 72)
execute_process(COMMAND ${CTEST} --test-dir ${BUILD} --show-only
                OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed (${listed})")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" lines "${listing}")
list(LENGTH lines count)
if(count LESS 10)
  message(FATAL_ERROR "only ${count} tests listed:\n${listing}")
endif()
set(long "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${line}")
  string(LENGTH "${name}" length)
  if(length GREATER limit)
    string(APPEND long "\n  ${name} (${length})")
  endif()
endforeach()
if(long)
  message(FATAL_ERROR "test names longer than ${limit} characters (CTest's "
          "lines would pass 120 columns):${long}")
endif()
message(STATUS "${count} test names, none longer than ${limit} characters")
