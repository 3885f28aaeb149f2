#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset) and runs each one for a
# bounded time from the seed corpus in fuzz/corpus/<target>/, then prints the
# executions and the coverage it reached. Any crash, leak or broken invariant
# fails the script; the input that caused it is left in the work directory.
#
#   fuzz/ci.sh                  60 s per target (30 s for the NDEF parse
#                               and TLV targets, 20 s for the builders,
#                               the Classic directory and the Telnet
#                               reader), build in build/fuzz
#   FUZZ_SECONDS=10 fuzz/ci.sh  shorter runs (at most 60 s are used)
#   FUZZ_BUILD_DIR=dir          build elsewhere than the preset's directory
#   FUZZ_JOBS=N                 targets run at once (default: the cores)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
if [ "$seconds" -gt 60 ]; then
  seconds=60
fi
targets=(fuzz_decoder fuzz_exchange fuzz_commands fuzz_telnet fuzz_ndef_parse
         fuzz_ndef_tlv fuzz_ndef_build fuzz_ndef_mad)
# The NDEF targets are small and fast: half the time finds what they hold,
# a third for the record builders, the Classic directory and the Telnet
# reader.
declare -A cap=([fuzz_ndef_parse]=30 [fuzz_ndef_tlv]=30 [fuzz_ndef_build]=20
                [fuzz_ndef_mad]=20 [fuzz_telnet]=20)
# The PC/SC driver's target exists where pcsc-lite's headers do.
if pkg-config --exists libpcsclite; then
  targets+=(fuzz_ifd_transmit)
fi

if [ -n "${FUZZ_BUILD_DIR:-}" ]; then
  build=$FUZZ_BUILD_DIR
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCORVEX_FUZZ=ON -DCORVEX_BUILD_TESTS=OFF >/dev/null
else
  build=build/fuzz
  cmake --preset fuzz >/dev/null
fi
# Only the fuzz targets: the rest of the tree is not needed here.
cmake --build "$build" -j8 --target "${targets[@]}"
bin=$(cd "$build/fuzz" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/corvex-fuzz.XXXXXX")

# One target for its time; its summary line and its outcome are left in
# its own folder.
run_target() {
  local target=$1 run_seconds=$seconds
  local corpus=$work/$target/corpus log=$work/$target/log
  if [ -n "${cap[$target]:-}" ] && [ "$run_seconds" -gt "${cap[$target]}" ]; then
    run_seconds=${cap[$target]}
  fi
  echo "== $target: ${run_seconds} s"
  if (cd "$work/$target" &&
      "$bin/$target" -max_total_time="$run_seconds" \
        -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
        "$corpus" >"$log" 2>&1); then
    echo ok >"$work/$target/outcome"
  else
    echo failed >"$work/$target/outcome"
    echo "$target FAILED; log and crashing input in $work/$target" >&2
    tail -n 40 "$log" >&2
  fi
  local runs cov entries
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
  entries=$(find "$corpus" -type f | wc -l)
  echo "$target: ${runs:-?} executions in ${run_seconds} s, ${cov:-no coverage line}, corpus ${entries} inputs" \
    >"$work/$target/summary"
}

# Each target is one process on one core: as many run at once as there are
# cores (FUZZ_JOBS to choose), each still for its whole time.
jobs=${FUZZ_JOBS:-$(nproc)}
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus"/
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  run_target "$target" &
done
wait

summary=()
status=0
for target in "${targets[@]}"; do
  summary+=("$(cat "$work/$target/summary" 2>/dev/null || echo "$target: no summary")")
  if [ "$(cat "$work/$target/outcome" 2>/dev/null)" != ok ]; then
    status=1
  fi
done

echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
if [ "$status" -eq 0 ]; then
  rm -rf "$work"
fi
exit "$status"
