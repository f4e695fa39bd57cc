#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and tests the program on a fresh Debian 13 (Qt 6.8, g++ 14), as a new desk gets it: a root
# made by mmdebstrap from the package registry, where the README's steps run as written
# (scripts/deps.sh, then scripts/run.sh and a sender's nc), between them a -Werror build and every
# test of the regular build. Needs root. The root is thrown away at the end; only the downloaded
# packages are kept, in /var/cache/qzr-debian13, and apt checks each of them against the registry's
# index again, so a stale cache costs a download, never a wrong result; and the compiled objects,
# in /var/cache/qzr-debian13-ccache, which the compiler cache reuses only for identical input.
# QZR_DEBIAN13_ROOT=folder keeps the root there instead, to look into.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Inside the new root, as root, in a copy of the source tree without build folders: first the
# packages, then (after they were kept for the next run) the build and the tests.
if [[ ${1:-} == --packages ]]; then
  cd "$root"
  bash scripts/deps.sh
  exit 0
fi
if [[ ${1:-} == --inside ]]; then
  cd "$root"
  echo "== Debian 13: $(g++ --version | head -n1), Qt $(dpkg-query -W -f='${Version}' qt6-base-dev)"
  # The objects of the last run here, brought in from outside: only what changed is compiled.
  export CCACHE_DIR=/root/.cache/qzr-ccache CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=1G
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZR_WERROR=ON -DQZR_TESTS=ON \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
  cmake --build build -j2
  # This root is thrown away: the tests that install packages into the system run here too.
  # What the tests start carries their mark: nothing of it may be left running afterwards.
  QZR_THROWAWAY_SYSTEM=1 QZR_TEST_RUN="debian13-$$" ctest --test-dir build --output-on-failure -j2
  python3 tests/e2e/leftovers.py "QZR_TEST_RUN=debian13-$$"
  # The README's two commands, with a network and processes of their own (port 3356 is free, the
  # end reaches this receiver alone): it starts on a virtual display, and a line from nc is logged.
  unshare --net --pid --fork --mount-proc --propagation unchanged bash -euo pipefail -c '
    ip link set lo up
    bash scripts/run.sh >build/run.out 2>&1 &
    runner=$!
    for _ in $(seq 300); do grep -q ":0D1C 00000000:0000 0A" /proc/net/tcp && break; sleep 0.1; done
    printf "hello\n" | nc -N 127.0.0.1 3356
    for _ in $(seq 100); do grep -q "^hello.$" build/Log.txt 2>/dev/null && break; sleep 0.1; done
    pkill -TERM -x qzr-signal-rece
    wait "$runner" || { cat build/run.out; echo "run.sh failed"; exit 1; }
    grep -q "^hello.$" build/Log.txt || { cat build/run.out; echo "hello is not in build/Log.txt"; exit 1; }'
  echo "== Debian 13: run.sh started the receiver and the line from nc is in build/Log.txt"
  exit 0
fi

cache=${QZR_DEBIAN13_CACHE:-/var/cache/qzr-debian13}
mirror=${QZR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
objects=${QZR_DEBIAN13_CCACHE:-$cache-ccache}
mkdir -p "$cache" "$objects"
# Runs at the same time would empty the cache under each other's feet: the next one waits here.
exec 9>"$cache.lock"
flock 9
# dpkg's unsafe I/O: no fsync per file, since the root lives for one run only. The tests get a
# /proc of their own, writable as on a real system (the hook's one is not).
mmdebstrap --variant=apt --skip=essential/unlink --dpkgopt=force-unsafe-io \
  --setup-hook='mkdir -p "$1"/var/cache/apt/archives' \
  --setup-hook="sync-in $cache /var/cache/apt/archives/" \
  --customize-hook="mkdir \"\$1/src\" && tar -C '$root' --exclude=./.git --exclude='./build*' -cf - . | tar -C \"\$1/src\" -xf -" \
  --customize-hook='chroot "$1" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 bash /src/scripts/debian13.sh --packages' \
  --customize-hook='chroot "$1" apt-get autoclean -qq' \
  --customize-hook="rm -rf '$cache' && mkdir -p '$cache'" \
  --customize-hook="sync-out /var/cache/apt/archives $cache" \
  --customize-hook='mkdir -p "$1/root/.cache/qzr-ccache"' \
  --customize-hook="sync-in $objects /root/.cache/qzr-ccache" \
  --customize-hook='unshare --mount --propagation private --fork sh -c "mount -t proc proc \"\$0/proc\" &&
    exec chroot \"\$0\" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 bash /src/scripts/debian13.sh --inside" "$1"' \
  --customize-hook="sync-out /root/.cache/qzr-ccache $objects" \
  trixie "${QZR_DEBIAN13_ROOT:-/dev/null}" "$mirror"
