#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing need, once: a quick check when everything is there. Needs
# root (or sudo) only while something is missing.
set -euo pipefail
PACKAGES=(
  build-essential cmake clang libclang-rt-dev ccache
  qt6-base-dev libxcb1-dev libxcb-damage0-dev libasound2-dev alsa-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 xvfb xauth openbox x11-utils x11-session-utils xdotool wmctrl imagemagick
  netcat-openbsd socat php-cli hyperfine strace
  fonts-dejavu-core
  dpkg-dev file desktop-file-utils x11-xserver-utils iproute2 util-linux libglib2.0-bin
  librsvg2-bin lintian appstream man-db mmdebstrap
  dbus at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  orca speech-dispatcher python3-speechd dconf-service dconf-gsettings-backend gsettings-desktop-schemas
  x11-xkb-utils procps
  gnome-shell mutter xwayland kwin-wayland
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  as_root=()
  if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
      echo "Missing packages: ${missing[*]}" >&2
      echo "Installing them needs root: run 'bash scripts/deps.sh' as root once, then this again as yourself." >&2
      exit 1
    fi
    as_root=(sudo DEBIAN_FRONTEND=noninteractive)
    echo "Installing: ${missing[*]} (as root, through sudo)"
  else
    echo "Installing: ${missing[*]}"
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi
