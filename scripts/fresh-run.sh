#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's first two commands on a fresh machine: a root made by mmdebstrap (Debian 12 by
# default, or the suite given), where `bash scripts/run.sh` installs what it needs, builds and starts
# the receiver on a virtual display, and a sender's line is logged. Prints how many packages run.sh
# installed and how long it took to the logged line, and fails unless that is under a third of what
# every tier of scripts/deps.sh installs there: what running needs must not grow into what testing
# needs. Needs root. Downloaded packages are kept in /var/cache/qzr-<suite> (QZR_FRESH_CACHE=folder puts
# them elsewhere; an empty folder measures a first download). QZR_FRESH_SOURCE=folder runs that
# tree's scripts instead of this one's.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [[ ${1:-} == --inside ]]; then
  cd /src
  count() { dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii'; }
  before=$(count)
  # A port of its own, so that a receiver elsewhere on this machine is not the one answering.
  listening() { grep -qi ":$(printf '%04X' "$1") [0-9A-F:]* 0A " /proc/net/tcp /proc/net/tcp6 2>/dev/null; }
  port=$((20000 + RANDOM % 20000))
  while listening "$port"; do port=$((20000 + RANDOM % 20000)); done
  mkdir -p build
  printf '[WinSock]\nport=%s\n' "$port" >build/ustawienia.ini
  began=$(date +%s%N)
  bash scripts/run.sh >run.out 2>&1 </dev/null &
  runner=$!
  # The line goes as soon as the receiver listens; bash's own TCP, since nc is not installed yet.
  deadline=$((SECONDS + 1200))
  until grep -q '^hello' build/Log.txt 2>/dev/null; do
    if ! kill -0 "$runner" 2>/dev/null || ((SECONDS > deadline)); then
      cat run.out
      echo "fresh-run: no logged line from run.sh" >&2
      exit 1
    fi
    (printf 'hello\n' >"/dev/tcp/127.0.0.1/$port") 2>/dev/null || sleep 0.2
  done
  ended=$(date +%s%N)
  installed=$(($(count) - before))
  kill -TERM "$runner"
  status=0
  wait "$runner" || status=$?
  tenths=$(((ended - began) / 100000000))
  printf '== fresh Debian %s: run.sh installed %d packages; "hello" was logged %d.%d s after it started\n' \
    "$(cat /etc/debian_version)" "$installed" $((tenths / 10)) $((tenths % 10))
  said=$(sed -n '/^No display here/,$p' run.out | tail -n +2)
  if ((status != 0)) || [[ -n $said ]]; then
    cat run.out
    echo "fresh-run: run.sh did not end quietly on SIGTERM (exit code $status)" >&2
    exit 1
  fi
  # What the other tiers would add, as apt plans it (nothing is downloaded).
  every=$(bash scripts/deps.sh --list) || { echo "fresh-run: this tree's deps.sh has no tiers"; exit 0; }
  rest=$(apt-get install -s --no-install-recommends $every | grep -c '^Inst ' || true)
  echo "== every tier would have installed $((installed + rest)) packages"
  if ((installed * 3 >= installed + rest)); then
    echo "fresh-run: run.sh installed $installed packages, not under a third of the $((installed + rest)) of every tier" >&2
    exit 1
  fi
  exit 0
fi

suite=${1:-bookworm}
source_tree=${QZR_FRESH_SOURCE:-$root}
cache=${QZR_FRESH_CACHE:-/var/cache/qzr-$suite}
mirror=${QZR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
mkdir -p "$cache"
exec 9>"$cache.lock"
flock 9
inside=$(mktemp)
trap 'rm -f "$inside"' EXIT
cp "${BASH_SOURCE[0]}" "$inside"
# The packages run.sh downloads are kept for the next run (apt checks them against the index).
mmdebstrap --variant=apt --skip=essential/unlink --dpkgopt=force-unsafe-io \
  --setup-hook='mkdir -p "$1"/var/cache/apt/archives' \
  --setup-hook="sync-in $cache /var/cache/apt/archives/" \
  --customize-hook="mkdir \"\$1/src\" && tar -C '$source_tree' --exclude=./.git --exclude='./build*' -cf - . | tar -C \"\$1/src\" -xf -" \
  --customize-hook="upload $inside /fresh-run.sh" \
  --customize-hook="unshare --mount --propagation private --fork sh -c 'mount -t proc proc \"\$0/proc\" &&
    exec chroot \"\$0\" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 bash /fresh-run.sh --inside' \"\$1\"" \
  --customize-hook='chroot "$1" apt-get autoclean -qq' \
  --customize-hook="rm -rf '$cache' && mkdir -p '$cache'" \
  --customize-hook="sync-out /var/cache/apt/archives $cache" \
  "$suite" /dev/null "$mirror"
