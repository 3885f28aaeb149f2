# The Classic demos' key setting: CORVEX_CLASSIC_KEY, 12 hexadecimal digits,
# becomes the initialiser of the programs' six-byte key. A bad value stops
# the configuration; the value itself is never echoed, it may be a real key.
function(corvex_classic_key_initialiser key out_var)
  string(LENGTH "${key}" key_length)
  if(NOT key_length EQUAL 12 OR NOT key MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR
      "CORVEX_CLASSIC_KEY must be exactly 12 hexadecimal digits (six key "
      "bytes, for instance ffffffffffff); the value given has ${key_length} "
      "characters or a character that is not a hexadecimal digit.")
  endif()
  string(TOLOWER "${key}" key)
  set(bytes "")
  foreach(pos RANGE 0 10 2)
    string(SUBSTRING "${key}" ${pos} 2 byte)
    list(APPEND bytes "0x${byte}")
  endforeach()
  list(JOIN bytes "," initialiser)
  set(${out_var} "${initialiser}" PARENT_SCOPE)
endfunction()
