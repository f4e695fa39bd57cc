#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for its share of a time budget.
# Usage: scripts/fuzz.sh [total seconds, default 60]
# QZR_FUZZ_BUILD names the build folder (default: build-fuzz in the repository); new corpus entries
# go to <build>/corpus/<target>, crashes to <build>/artifacts. Longer runs by hand:
#   build-fuzz/fuzz/fuzz_int_text -max_total_time=3600 build-fuzz/corpus/int_text fuzz/corpus/int_text
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
total="${1:-60}"
build="${QZR_FUZZ_BUILD:-$root/build-fuzz}"
targets=(line_assembly int_text settings)

# The test command's object cache, when it runs this.
launcher=()
[[ -n ${CCACHE_DIR:-} ]] && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZR_WERROR=ON -DQZR_SANITIZE=ON \
  -DQZR_FUZZ=ON -DQZR_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

share=$(( total / ${#targets[@]} ))
(( share > 0 )) || share=1
mkdir -p "$build/artifacts"
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  dict=()
  [[ -f "$root/fuzz/$t.dict" ]] && dict=(-dict="$root/fuzz/$t.dict")
  echo "-- fuzz_$t for ${share}s"
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" ASAN_OPTIONS="detect_leaks=1" \
    "$build/fuzz/fuzz_$t" -max_total_time="$share" -max_len=4096 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t-" "${dict[@]}" "$build/corpus/$t" "$root/fuzz/corpus/$t" \
      2> "$build/artifacts/$t.log" \
    || { tail -n 60 "$build/artifacts/$t.log"; echo "fuzz_$t failed; see $build/artifacts" >&2; exit 1; }
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/artifacts/$t.log" | tr '\n' ' '
  echo
done
