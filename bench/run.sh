#!/usr/bin/env bash
# Reproduces every figure of BENCHMARKS.md from a build with CORVEX_BENCH=ON:
#   cmake --preset bench && cmake --build --preset bench
#   bench/run.sh build/bench
# Each section can also be run alone: bench/run.sh BUILD SECTION, with
# SECTION one of exchange, syscalls, heap, idle, settle, codec, wire, tasks,
# python, import, pcsc, pcsc-events, mqtt, network.
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR [SECTION]}
section=${2:-all}
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

want() { [ "$section" = all ] || [ "$section" = "$1" ]; }

if want exchange; then
    echo "== exchange overhead: rfM1read against write+poll+read, one run"
    "$bin/corvex_exchange_bench" --benchmark_filter=paired \
        --benchmark_repetitions=5 --benchmark_min_time=3 \
        --benchmark_out="$out/paired.json" --benchmark_out_format=json \
        >/dev/null 2>&1
    python3 "$here/ratio.py" "$out/paired.json"
    "$bin/corvex_exchange_bench" --benchmark_filter='^(library|floor)_' \
        --benchmark_repetitions=200 \
        --benchmark_enable_random_interleaving=true \
        --benchmark_min_time=0.02 \
        --benchmark_out="$out/exchange.json" --benchmark_out_format=json \
        >/dev/null 2>&1
    python3 "$here/ratio.py" "$out/exchange.json"
    echo "== one reader from one thread against two from two, and the floor"
    "$bin/corvex_exchange_bench" --benchmark_filter=_from_threads \
        --benchmark_repetitions=15 --benchmark_min_time=0.5 \
        --benchmark_enable_random_interleaving=true \
        --benchmark_out="$out/threads.json" --benchmark_out_format=json \
        >/dev/null 2>&1
    python3 "$here/ratio.py" "$out/threads.json"
fi
if want syscalls; then
    echo "== system calls per exchange (strace, calling thread only)"
    python3 "$here/syscalls.py" "$bin/corvex_probe" -n 1000
fi
if want heap; then
    echo "== heap calls per function (interposed allocator)"
    "$bin/corvex_alloc_test" --gtest_brief=1 | grep -E 'allocations|PASSED|FAILED'
fi
if want idle; then
    echo "== CPU time while waiting (getrusage of the calling thread)"
    "$bin/corvex_probe" idle
fi
if want settle; then
    echo "== from a failed exchange to the next request on the line"
    "$bin/corvex_probe" settle 20
fi
if want codec; then
    echo "== frame code per byte"
    "$bin/corvex_codec_bench" --benchmark_min_time=0.02 \
        --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_format=console 2>/dev/null |
        grep -E '_median|BigO|RMS'
fi
if want wire; then
    echo "== corvex_selfcheck against its frames' wire time at 19200 baud"
    python3 "$here/wire_time.py" "$build"
fi
if want tasks; then
    echo "== the demos and the tool's tasks on an emulated line with an FTDI adapter, against their wire limit"
    /usr/bin/python3 "$here/line_tasks.py" "$build"
fi
if want pcsc && [ -x "$bin/corvex_pcsc_rate" ]; then
    echo "== the PC/SC driver: card arrival, APDUs through pcscd against direct calls"
    /usr/bin/python3 "$here/pcsc_figures.py" "$build"
fi
if want pcsc-events; then
    echo "== the PC/SC driver: devices and cards that come and go, idle line time"
    /usr/bin/python3 "$here/pcsc_events.py" "$build"
fi
if want python; then
    echo "== the Python package against the same calls from C, on the simulator"
    /usr/bin/python3 "$here/python_calls.py" "$build"
fi
if want import; then
    echo "== import corvex against python3 -c pass (installed, byte-compiled)"
    /usr/bin/python3 "$here/import_time.py" "$build"
fi
if want mqtt && [ -x "$(command -v mosquitto || echo /usr/sbin/mosquitto)" ]; then
    echo "== corvex watch --mqtt: tap to subscriber, events per second over 8 readers"
    /usr/bin/python3 "$here/mqtt_events.py" "$build"
fi
if want network; then
    echo "== a reader on the network: loopback TCP and RFC 2217 against the local pty, and a ser2net restart"
    "$bin/corvex_network_figures" exchange 5000
    "$bin/corvex_network_figures" reconnect 20
fi
