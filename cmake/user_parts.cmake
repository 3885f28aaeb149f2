# user_parts.cmake - what a user runs, as opposed to what tests it.
#
# The target `installable` builds every part cmake --install installs (the
# libraries, the tool, the simulator and its shim, the demos, the PC/SC
# driver, the Python package), without the test suite; run-demos, the
# first command of the README (cmake --workflow --preset demo), builds it
# before it runs the demos, so that everything the README goes on to try
# is there.
#
# env.sh, written into the build tree, puts this tree's tool and simulator
# first on PATH and its Python package first on PYTHONPATH when sourced
# (. build/default/env.sh); sourcing it again adds nothing twice.
add_custom_target(installable)
foreach(part corvex corvex_ndef_shared corvex_tool corvex-sim
             corvex_sim_preload corvex_ifd corvex_python
             ${CORVEX_DEMO_PROGRAMS})
  if(TARGET ${part})
    add_dependencies(installable ${part})
  endif()
endforeach()
if(TARGET run-demos)
  add_dependencies(run-demos installable)
endif()

function(corvex_shell_quote out text)
  string(REPLACE "'" "'\\''" quoted "${text}")
  set(${out} "'${quoted}'" PARENT_SCOPE)
endfunction()

set(corvex_env_bin "")
foreach(program corvex_tool corvex-sim)
  if(TARGET ${program})
    get_target_property(dir ${program} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT dir)
      get_target_property(dir ${program} BINARY_DIR)
    endif()
    corvex_shell_quote(dir "${dir}")
    string(APPEND corvex_env_bin " ${dir}")
  endif()
endforeach()
set(corvex_env_python "")
if(CORVEX_PYTHON_PACKAGE)
  corvex_shell_quote(stage "${CORVEX_PYTHON_STAGE}")
  set(corvex_env_python "
case \":\${PYTHONPATH-}:\" in
  *:${stage}:*) ;;
  *) PYTHONPATH=${stage}\${PYTHONPATH:+:\$PYTHONPATH}; export PYTHONPATH ;;
esac")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/env.sh
"# Source this file (. build/default/env.sh) to use this build tree's
# corvex tool, corvex-sim and Python package without installing them.
# Written by cmake; sourcing it again adds nothing twice.
for corvex_dir in${corvex_env_bin}; do
  case \":\$PATH:\" in
    *\":\$corvex_dir:\"*) ;;
    *) PATH=\$corvex_dir:\$PATH ;;
  esac
done
unset corvex_dir
export PATH${corvex_env_python}
")
