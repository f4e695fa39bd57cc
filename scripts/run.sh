#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the receiver when needed, then starts it with the given arguments ("background" hides it).
# Needs root only while packages are missing (scripts/deps.sh installs them: what building and
# running need, and a virtual display where there is none); otherwise run it as the desk's user,
# who then owns Log.txt.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  bash "$root/scripts/deps.sh" run
else
  bash "$root/scripts/deps.sh" run display
fi

# Quiet unless it fails: what the terminal shows next is the receiver's.
# Without the tests: running needs none of their libraries (scripts/test.sh turns them on).
if [[ ! -x "$build/qzr-signal-receiver" ]]; then
  echo "Building the receiver in $build (the first time takes a few minutes)"
fi
if ! out=$( { [[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZR_TESTS=OFF; } 2>&1 &&
            cmake --build "$build" --target qzr-signal-receiver qzr-settings-port -j"$(nproc)" 2>&1); then
  printf '%s\n' "$out" >&2
  exit 1
fi

# The port as the receiver reads it from ustawienia.ini beside it, by the receiver's own reader.
port=$("$build/qzr-settings-port" "$build")

if [[ $EUID -eq 0 ]]; then
  echo "Note: running as root. Start it as the desk's user instead: a Log.txt made by root makes" \
       "that user's later start fail with \"File access denied\"."
fi
echo "The log: $build/Log.txt"
printf '%s\n' "Try it from a second terminal: printf 'hello\\n' | nc -N 127.0.0.1 $port"
if [[ ${1:-} == background ]]; then
  echo "Ctrl+C here ends it (in the background there is no window)."
else
  echo "Ctrl+C here (or the window's x) ends it."
fi
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  exec "$build/qzr-signal-receiver" "$@"
fi

echo "No display here: running on a virtual one (Xvfb), so the window is not seen;" \
     "lines are still logged and tones sound."
# The X server gets a session of its own, so that Ctrl+C reaches the receiver alone (which closes
# its log and ends) rather than also the server (which would end first, under the receiver's feet).
# Only holders of the cookie in its authority file may connect to it.
# The trap may run before Xvfb has started (a failure on the way there), or after it has ended with
# a failure of its own (which `wait` returns): either way the folder with the cookie goes.
xvfb=
scratch=$(mktemp -d)
trap 'if [[ -n $xvfb ]]; then kill "$xvfb" 2>/dev/null && wait "$xvfb" || true; fi; rm -rf "$scratch"' EXIT
export XAUTHORITY="$scratch/Xauthority"
cookie=$(mcookie)
touch "$scratch/server-auth" "$XAUTHORITY"
# The cookie goes to xauth on its standard input: a command line is visible to every local user.
printf 'add :0 . %s\n' "$cookie" | xauth -q -f "$scratch/server-auth" source -
mkfifo "$scratch/display"
setsid Xvfb -displayfd 3 -auth "$scratch/server-auth" -nolisten tcp -screen 0 1280x1024x24 \
  3>"$scratch/display" >/dev/null 2>"$scratch/xvfb.log" &
xvfb=$!
if ! read -r number <"$scratch/display"; then
  # Its last words, without the markers and boilerplate around them, on one line.
  why=$(sed -e 's/(EE)//g' -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' "$scratch/xvfb.log" |
        grep -v -e '^$' -e 'Please consult' | tail -n 2 | paste -sd ' ' || true)
  echo "run.sh: the virtual display (Xvfb) could not start: ${why:-it said nothing}" >&2
  exit 1
fi
printf 'add :%s . %s\n' "$number" "$cookie" | xauth -q source -
# No one can read this screen, so it needs no session bus; where dbus-x11 is installed, an unset
# address would start one on demand that outlives this script.
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} && ! -S ${XDG_RUNTIME_DIR:-/nonexistent}/bus ]]; then
  export DBUS_SESSION_BUS_ADDRESS=disabled:
fi
# However this script is ended, the receiver ends first (it logs its last lines), then the display.
# A child started in the background ignores SIGINT, so each end reaches it as SIGTERM, which it
# treats alike; a signal before it has started ends it as soon as it has.
receiver='' ending=''
end_receiver() {
  ending=1
  if [[ -n $receiver ]]; then kill -TERM "$receiver" 2>/dev/null || true; fi
}
trap end_receiver TERM HUP INT
DISPLAY=":$number" "$build/qzr-signal-receiver" "$@" &
receiver=$!
if [[ -n $ending ]]; then end_receiver; fi
# A trapped signal interrupts `wait`: it waits again until the receiver has gone.
while ! wait "$receiver" && kill -0 "$receiver" 2>/dev/null; do :; done
status=0
wait "$receiver" || status=$?
exit "$status"
