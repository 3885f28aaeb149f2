#!/usr/bin/env bash
# Memcheck over the six demo programs and the simulator: each demo runs
# against corvex-sim with valgrind tracing both processes (corvex-sim and the
# demo it starts), once on a clean line and once with the device vanishing
# in the middle of a reply. Any memory error, and any definite or indirect
# leak, in either process fails the script.
#
#   tools/valgrind.sh [BUILD_DIR]     default build/default; what is missing
#                                     there is built first
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
demos=(corvex_selfcheck classic_card_check vicinity_card_check
       typea_cpu_check typeb_cpu_check secure_module_check)
sim=$build/sim/corvex-sim

missing=()
[ -x "$sim" ] || missing+=(corvex-sim)
for demo in "${demos[@]}"; do
  [ -x "$build/demos/$demo" ] || missing+=("$demo")
done
if [ ${#missing[@]} -gt 0 ]; then
  cmake --build "$build" -j8 --target "${missing[@]}"
fi

logs=$(mktemp -d "${TMPDIR:-/tmp}/corvex-valgrind.XXXXXX")
memcheck=(valgrind --tool=memcheck --error-exitcode=99
          --leak-check=full --errors-for-leak-kinds=definite,indirect
          --show-leak-kinds=definite,indirect --trace-children=yes
          --child-silent-after-fork=yes)

# One line of the line's own faults: the 4th request's reply stops after
# three bytes, so every demo meets a vanished device early.
runs=("clean:" "vanish:--vanish-mid-reply=4,3")
failed=0
checked=0
for demo in "${demos[@]}"; do
  for run in "${runs[@]}"; do
    label=${run%%:*}
    fault=${run#*:}
    log=$logs/$demo.$label
    set +e
    # shellcheck disable=SC2086 # an empty fault is no argument at all
    "${memcheck[@]}" --log-file="$log.%p.log" \
      "$sim" run $fault -- "$build/demos/$demo" >"$log.out" 2>&1
    status=$?
    set -e
    processes=$(ls "$log".*.log 2>/dev/null | wc -l)
    errors=$(grep -h 'ERROR SUMMARY' "$log".*.log |
             awk '{ n += $4 } END { print n + 0 }')
    checked=$((checked + processes))
    if [ "$status" -eq 0 ] && [ "${errors:-1}" -eq 0 ] && [ "$processes" -ge 2 ]; then
      echo "ok   $demo ($label): $processes processes, 0 errors; last line: $(tail -n 1 "$log.out")"
    else
      failed=1
      echo "FAIL $demo ($label): exit $status, $processes processes, ${errors:-?} errors"
      for f in "$log".*.log; do
        grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|Invalid|uninitialised' "$f" | sed "s|^|    $(basename "$f"): |" | head -n 20
      done
    fi
  done
done

# The logs are kept only when they tell of a failure.
if [ "$failed" -eq 0 ]; then
  rm -rf "$logs"
  echo "memcheck: $checked processes checked, no errors"
else
  echo "memcheck: $checked processes checked; the logs are kept in $logs"
fi
exit "$failed"
