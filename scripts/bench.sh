#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds in Release with the benchmarks and runs them all against the real receiver (window shown under
# Xvfb), the baseline receiver, socat and a bare window; prints one table; then TLS against plain TCP. "--quick" sends fewer lines.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QZR_BENCH_BUILD:-$root/build-bench}"
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQZR_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target qzr-signal-receiver qzr-bench-micro qzr-loadgen qzr-floodgen qzr-baseline \
  qzr-startup-probe qzr-bare-window qzr-pixel-latency qzr-minimal-qt
python3 "$root/bench/run_bench.py" "$build" "$@"
# TLS beside plain TCP on the same receiver, in the same run.
echo
exec python3 "$root/bench/tls_bench.py" "$build" "$@"
