# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154
# Sourced by test.sh and stress-tests.sh, with $root (the source folder) and $jobs set: the compiler
# cache and the main build, gcc with warnings as errors and the tests.

# Compiled objects are kept between runs, whatever folder the tree is in: a clean clone builds
# again only what changed. An empty cache (a new machine) builds everything, as without it.
export CCACHE_DIR="${QZR_CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/qzr-ccache}" CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=2G
launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

gcc_build() {
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZR_WERROR=ON -DQZR_TESTS=ON "${launcher[@]}"
  cmake --build "$root/build" -j"$jobs"
}
