# runpath.cmake - installing a program or module that finds libcorvex
# through its RUNPATH, from the build tree and from the install alike.
#
# CMake's own way links such a binary with the build tree's directories and
# rewrites them at install; to make room for that it ends the build tree's
# RUNPATH in an empty entry, which the dynamic loader takes for the current
# directory: every run from the build tree would look for its libraries
# wherever it was started, before the system's directories. Here the binary
# is linked with the build tree's library directory alone, written out
# ("/." steps) to at least the length of the RUNPATH it gets at install, and
# that one entry is rewritten when it is installed.
#
#   corvex_install_with_runpath(TARGET RUNTIME|LIBRARY DESTINATION RUNPATH)
#
# installs TARGET (the kind of file as install(TARGETS) names it) into
# DESTINATION (relative: under the prefix) with RUNPATH (e.g.
# "$ORIGIN/../lib"), or with none under CMAKE_SKIP_INSTALL_RPATH.
function(corvex_install_with_runpath target kind destination runpath)
  get_target_property(library_dir corvex BINARY_DIR)
  string(LENGTH "${runpath}" wanted)
  set(build_runpath "${library_dir}")
  string(LENGTH "${build_runpath}" have)
  while(have LESS wanted)
    string(APPEND build_runpath "/.")
    string(LENGTH "${build_runpath}" have)
  endwhile()
  set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON)
  target_link_options(${target} PRIVATE "LINKER:-rpath,${build_runpath}")
  install(TARGETS ${target} ${kind} DESTINATION ${destination})

  if(IS_ABSOLUTE "${destination}")
    set(installed "\$ENV{DESTDIR}${destination}")
  else()
    set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  string(APPEND installed "/$<TARGET_FILE_NAME:${target}>")
  if(CMAKE_SKIP_INSTALL_RPATH)
    install(CODE "file(RPATH_REMOVE FILE \"${installed}\")")
  else()
    string(REPLACE "$" "\\$" escaped "${runpath}")
    install(CODE "file(RPATH_CHANGE FILE \"${installed}\"
                       OLD_RPATH \"${build_runpath}\"
                       NEW_RPATH \"${escaped}\")")
  endif()
endfunction()
