#!/usr/bin/env bash
# Makes the README's screenshots of the updater window under a virtual X
# server, from the real program against the device emulator on a private JACK
# server: searching, ready, writing, completed and one error. Writes
# docs/screenshot-*.png. Needs a build (scripts/run.sh makes one).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

build=${BUILD_DIR:-build}
updater=$build/app/vek-firmware-updater
emulator=$build/tools/vek-emulator/vek-emulator
for exe in "$updater" "$emulator"; do
  [ -x "$exe" ] || { echo "screenshots.sh: $exe is missing; build first" >&2; exit 1; }
done

workdir=$(mktemp -d "${TMPDIR:-/tmp}/vek-shots.XXXXXX")
export DISPLAY=":$((90 + $$ % 100))"
export JACK_DEFAULT_SERVER="vek-shots-$$"
export JACK_NO_START_SERVER=1
export QT_QPA_PLATFORM=xcb
started=()
stop_all() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  # The window refuses SIGTERM during an update: what is left after 5 s is killed.
  for _ in $(seq 50); do
    [ -z "$(jobs -rp)" ] && break
    sleep 0.1
  done
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$workdir"
}
trap stop_all EXIT

Xvfb "$DISPLAY" -screen 0 640x360x24 -nolisten tcp >/dev/null 2>&1 &
started+=($!)
jackd --no-realtime --sync -d dummy -r 48000 -p 128 >/dev/null 2>&1 &
started+=($!)
timeout 10 jack_wait -w >/dev/null 2>&1

# Waits (at most $2 seconds) until the emulator's log has $1 lines matching $3.
wait_log() {
  local count=$1 seconds=$2 pattern=$3
  for _ in $(seq $((seconds * 10))); do
    local seen
    seen=$(grep -c -- "$pattern" "$workdir/emulator.log" 2>/dev/null || true)
    [ "${seen:-0}" -ge "$count" ] && return 0
    sleep 0.1
  done
  echo "screenshots.sh: '$pattern' not seen in the emulator's log" >&2
  return 1
}

# The screen cut down to the windows on it.
shot() {
  sleep "${2:-0.5}"
  import -window root png:- | convert - -trim +repage "docs/screenshot-$1.png"
  echo "docs/screenshot-$1.png"
}

# Waits until at least $1 windows of the updater (its dialog and boxes) are shown.
wait_windows() {
  for _ in $(seq 100); do
    [ "$(xdotool search --onlyvisible --name "VEK Firmware Updater" 2>/dev/null | wc -l)" -ge "$1" ] && return 0
    sleep 0.1
  done
  echo "screenshots.sh: the updater did not show $1 windows" >&2
  return 1
}

updater_window() {
  xdotool search --sync --name "VEK Firmware Updater" | head -1
}

mkdir -p docs

# The model ID reply comes late, so the search stays on screen for a moment.
"$emulator" --api jack --model LV --main-version 1.00 --delay 15:4000 \
  --log "$workdir/emulator.log" >/dev/null 2>&1 &
started+=($!)
emulator_pid=$!
wait_log 1 10 "ports presented"
"$updater" >/dev/null 2>&1 &
started+=($!)
updater_pid=$!
updater_window >/dev/null
shot searching 1

# Ready: the versions were read and the version line is shown.
wait_log 1 20 "IN  F0 43 30 3E 14 00 70 02 F7"
shot ready 1

# Writing: Start has the focus.
xdotool key --window "$(updater_window)" Return
wait_log 40 120 "IN  F0 43 00 3E"
shot writing 0.2

# Completed: the versions read again after the restart.
wait_log 1 300 "restarting"
wait_log 3 60 "IN  F0 43 30 3E 14 00 70 02 F7"
shot completed 1
kill "$updater_pid" "$emulator_pid" 2>/dev/null || true
wait "$updater_pid" "$emulator_pid" 2>/dev/null || true

# One error: no device at all.
"$updater" >/dev/null 2>&1 &
started+=($!)
updater_pid=$!
wait_windows 2
shot error 1
kill "$updater_pid" 2>/dev/null || true
