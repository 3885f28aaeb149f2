# Converts KEY with the demos' key setting and compares the initialiser with
# EXPECTED; a bad KEY must stop with the setting's own error instead.
#   cmake -DKEY=<value> [-DEXPECTED=<initialiser>] -P classic_key_check.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../demos/ClassicKey.cmake)
corvex_classic_key_initialiser("${KEY}" initialiser)
if(NOT initialiser STREQUAL EXPECTED)
  message(FATAL_ERROR "converted to '${initialiser}', expected '${EXPECTED}'")
endif()
