#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs dependencies, builds with warnings as errors, runs every test; then again under
# AddressSanitizer and UndefinedBehaviorSanitizer; then the fuzzers for a bounded time; then the
# build and the tests on a fresh Debian 13, and run.sh alone on a fresh Debian 12. Prints one line
# per stage with its time; the whole output goes to build/test.log, whose end is shown when a stage
# fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
mkdir -p "$root/build"
log="$root/build/test.log"
: >"$log"
echo "The whole output: $log"
began=$SECONDS

# stage NAME COMMAND...: runs the command with its output in the log, then prints one line.
stage() {
  local name=$1 start=$SECONDS from
  shift
  from=$(wc -l <"$log")
  echo "== $name" >>"$log"
  if "$@" >>"$log" 2>&1; then
    printf '%-40s %5ds\n' "$name" $((SECONDS - start))
    # ctest's own closing line, for whoever reads only this output.
    tail -n +"$((from + 1))" "$log" | grep -E '^[0-9]+% tests passed' || true
  else
    printf '%-40s %5ds  FAILED; the end of %s:\n' "$name" $((SECONDS - start)) "$log"
    tail -n +"$((from + 1))" "$log" | tail -n 150
    exit 1
  fi
}

# shellcheck source=scripts/build-lib.sh
source "$root/scripts/build-lib.sh"
asan_build() {
  cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQZR_WERROR=ON -DQZR_SANITIZE=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}"
  cmake --build "$root/build-asan" -j"$jobs"
}
asan_tests() {
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"
}

stage "packages (scripts/deps.sh)" bash "$root/scripts/deps.sh"
stage "build (gcc, -Werror)" gcc_build
# Whatever a test run starts carries its mark, so that what is still alive after it can be found.
tests_leaving_nothing() {
  local mark="QZR_TEST_RUN=$1-$$"
  shift
  (export "$mark" && "$@") && python3 "$root/tests/e2e/leftovers.py" "$mark"
}
stage "tests (gcc)" tests_leaving_nothing gcc ctest --test-dir "$root/build" --output-on-failure -j"$jobs"
stage "build (clang, ASan + UBSan)" asan_build
stage "tests (clang, ASan + UBSan)" tests_leaving_nothing asan asan_tests
stage "fuzzing (bounded)" bash "$root/scripts/fuzz.sh" "${QZR_FUZZ_SECONDS:-60}"
if ((EUID == 0)); then
  stage "Debian 13: build and tests" bash "$root/scripts/debian13.sh"
  stage "Debian 12: run.sh on a fresh root" bash "$root/scripts/fresh-run.sh" bookworm
else
  echo "Debian 13 and fresh Debian 12 stages left out: they need root" \
       "(sudo bash scripts/debian13.sh, sudo bash scripts/fresh-run.sh run them alone)"
fi
printf '%-40s %5ds\n' "all tests passed" $((SECONDS - began))
