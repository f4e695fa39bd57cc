#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the whole ctest suite again and again while `stress` loads the machine beside it, to bring
# out tests that wait for a time instead of a condition; prints a table of the runs and of the tests
# that failed. Not part of CI.
#   bash scripts/stress-tests.sh [-n RUNS] [-j JOBS] [BUILD_DIR]
# Without BUILD_DIR it builds build/ as test.sh's main stage does (gcc, -Werror, the tests). RUNS
# is 20 unless given, JOBS (ctest's) the number of processors. Each run's output is kept in
# BUILD_DIR/stress/run-N.log.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs=20 jobs="$(nproc)"
while getopts n:j: opt; do
  case $opt in
    n) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) sed -n '6p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ $runs =~ ^[1-9][0-9]*$ && $jobs =~ ^[1-9][0-9]*$ ]] || { echo "stress-tests.sh: RUNS and JOBS are counts" >&2; exit 2; }

command -v stress >/dev/null || bash "$root/scripts/deps.sh" tests
if (($#)); then
  build="$(cd "$1" && pwd)"
else
  bash "$root/scripts/deps.sh" run tests
  # shellcheck source=scripts/build-lib.sh
  source "$root/scripts/build-lib.sh"
  gcc_build
  build="$root/build"
fi
[[ -f $build/CTestTestfile.cmake ]] || { echo "stress-tests.sh: $build holds no tests" >&2; exit 2; }
out="$build/stress"
mkdir -p "$out"

# The load runs in a session of its own, so that its workers end with it whatever ends this script.
setsid stress --cpu 2 --io 1 --vm 1 --vm-bytes 256M >"$out/stress.log" 2>&1 &
load=$!
stop_load() {
  kill -TERM -- "-$load" 2>/dev/null || true
  wait "$load" 2>/dev/null || true
}
trap stop_load EXIT
trap 'exit 130' INT TERM

# Whatever a run starts carries this mark, so that what outlives it is found (as in test.sh).
mark="QZR_TEST_RUN=stress-$$"
failed_runs=0
declare -A failures=()
printf '%-5s %-7s %8s  %s\n' run result seconds "failed tests"
for ((run = 1; run <= runs; run++)); do
  start=$SECONDS
  rm -f "$build/Testing/Temporary/LastTestsFailed.log"
  result=passed
  (export "$mark" && ctest --test-dir "$build" --output-on-failure -j"$jobs") >"$out/run-$run.log" 2>&1 || result=FAILED
  if ! python3 "$root/tests/e2e/leftovers.py" "$mark" >>"$out/run-$run.log" 2>&1; then
    result=FAILED
    names=("(left processes running)")
  else
    names=()
  fi
  if [[ -f $build/Testing/Temporary/LastTestsFailed.log ]]; then
    mapfile -t -O "${#names[@]}" names < <(cut -d: -f2- "$build/Testing/Temporary/LastTestsFailed.log")
  fi
  [[ $result == passed ]] || failed_runs=$((failed_runs + 1))
  for n in "${names[@]}"; do
    failures[$n]=$((${failures[$n]:-0} + 1))
  done
  printf '%-5s %-7s %8d  %s\n' "$run" "$result" $((SECONDS - start)) "${names[*]}"
  kill -0 "$load" 2>/dev/null || { echo "stress-tests.sh: the load ended early; see $out/stress.log" >&2; exit 1; }
done

echo
echo "$failed_runs of $runs runs failed; outputs in $out/run-N.log"
if ((${#failures[@]})); then
  printf '%-6s %s\n' failed test
  for n in "${!failures[@]}"; do
    printf '%-6s %s\n' "${failures[$n]}" "$n"
  done | sort -rn
fi
((failed_runs == 0))
