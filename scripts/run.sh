#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the receiver when needed, then starts it with the given arguments ("background" hides it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target qzr-signal-receiver -j"$(nproc)"
exec "$root/build/qzr-signal-receiver" "$@"
