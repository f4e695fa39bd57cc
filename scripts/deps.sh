#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the packages of the tiers named (all of them when none is), once: a quick check when
# everything is there. Needs root (or sudo) only while something is missing.
#   run        building and running the receiver (scripts/run.sh)
#   display    running it where there is no display: a virtual X server (scripts/run.sh, then)
#   tests      building and running the tests, benchmarks and fuzzers (and stress-tests.sh)
#   rigs       the tests on real desktops and with a screen reader
#   packaging  the Debian package's checks and the Debian 13 stage
set -euo pipefail
declare -A TIERS WHY
WHY[run]="to build and run the receiver"
TIERS[run]="build-essential cmake qt6-base-dev libxcb1-dev libasound2-dev libssl-dev librsvg2-bin
  fonts-dejavu-core netcat-openbsd"
WHY[display]="for a virtual display, since there is none here"
TIERS[display]="xvfb xauth"
WHY[tests]="to build and run the tests"
TIERS[tests]="clang libclang-rt-dev ccache libgtest-dev libgmock-dev libbenchmark-dev
  libxcb-damage0-dev alsa-utils python3 openbox x11-utils x11-session-utils xdotool wmctrl
  imagemagick socat ncat php-cli hyperfine strace x11-xserver-utils x11-xkb-utils iproute2 util-linux
  procps stress xserver-xorg-core xserver-xorg-video-dummy python3-xlib"
WHY[rigs]="for the tests on real desktops and with a screen reader"
TIERS[rigs]="dbus at-spi2-core python3-pyatspi gir1.2-atspi-2.0 orca speech-dispatcher
  python3-speechd dconf-service dconf-gsettings-backend gsettings-desktop-schemas libglib2.0-bin
  gnome-shell mutter xwayland kwin-wayland python3-gi xfwm4 i3-wm fluxbox"
WHY[packaging]="for the Debian package's checks and the Debian 13 stage"
TIERS[packaging]="dpkg-dev file desktop-file-utils lintian appstream man-db mmdebstrap"
ORDER=(run display tests rigs packaging)
# From Debian 13 on: Qt 6's layer-shell library and the Wayland platform, for the window as a layer
# surface (Debian 12 has Qt 5's library only, and builds without it), and the wlroots compositors
# and tools its tests use (Debian 12 has no labwc or wlrctl).
. /etc/os-release 2>/dev/null || true
if [[ ${ID:-debian} != debian || ${VERSION_ID:-99} -ge 13 ]] 2>/dev/null; then
  TIERS[run]+=" liblayershellqtinterface-dev libwayland-dev qt6-wayland"
  TIERS[rigs]+=" sway labwc swaybg grim wlrctl wtype foot"
fi

if [[ ${1:-} == --list ]]; then
  shift
  for t in "${@:-${ORDER[@]}}"; do
    [[ -v "TIERS[$t]" ]] || { echo "deps.sh: no tier \"$t\" (tiers: ${ORDER[*]})" >&2; exit 2; }
    printf '%s\n' ${TIERS[$t]}
  done
  exit 0
fi
tiers=("${@:-${ORDER[@]}}")
missing=() reasons=()
for t in "${tiers[@]}"; do
  [[ -v "TIERS[$t]" ]] || { echo "deps.sh: no tier \"$t\" (tiers: ${ORDER[*]})" >&2; exit 2; }
  these=()
  for p in ${TIERS[$t]}; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || these+=("$p")
  done
  if ((${#these[@]})); then
    missing+=("${these[@]}")
    reasons+=("  ${WHY[$t]}: ${these[*]}")
  fi
done
((${#missing[@]})) || exit 0

as_root=()
if ((EUID != 0)); then
  if ! command -v sudo >/dev/null; then
    echo "Missing packages:" >&2
    printf '%s\n' "${reasons[@]}" >&2
    echo "Installing them needs root: run 'bash scripts/deps.sh ${tiers[*]}' as root once, then this again as yourself." >&2
    exit 1
  fi
  as_root=(sudo DEBIAN_FRONTEND=noninteractive)
  echo "Installing these packages (and what they depend on) as root, through sudo:"
else
  echo "Installing these packages (and what they depend on):"
fi
printf '%s\n' "${reasons[@]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
