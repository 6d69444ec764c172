#!/usr/bin/env bash
# Builds the updater and starts it on the machine's MIDI system. Installs
# missing Debian packages first.
#
#   scripts/run.sh [ARG]          the updater itself
#   scripts/run.sh --demo [MODEL] a whole update with no device: a private JACK
#                                 server on the dummy driver, the device emulator
#                                 of MODEL (MX, ST, RN, LV, KN, BT; default LV)
#                                 reporting an older main version, then the
#                                 updater against them. Closing the window stops
#                                 what the demo started.
set -euo pipefail
cd "$(dirname "$0")/.."

# Its own options first, then the window's: --help builds nothing.
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  cat <<'USAGE'
Usage: scripts/run.sh [ARG]           build the updater and start its window;
                                      ARG and any others go to the window
       scripts/run.sh --demo [MODEL]  a whole update with no device: a private
                                      JACK server on the dummy driver, the device
                                      emulator of MODEL (MX, ST, RN, LV, KN, BT;
                                      default LV) with an older main version, and
                                      the window against them; closing the window
                                      stops all three
       scripts/run.sh --help          this text, then the window's options
Both install the Debian packages they miss and build into build/ first.
USAGE
  if [ -x build/app/vek-firmware-updater ]; then
    printf '\nThe window (build/app/vek-firmware-updater):\n\n'
    build/app/vek-firmware-updater --help
  else
    printf '\nThe window is not built yet: scripts/run.sh builds it; then\n'
    printf 'build/app/vek-firmware-updater --help shows its options.\n'
  fi
  exit 0
fi

demo=0
model=LV
if [ "${1:-}" = "--demo" ]; then
  demo=1
  shift
  if [ $# -gt 0 ]; then
    model=$1
    shift
  fi
  model=${model^^}
  model=${model#VEK-}
  case "$model" in
    MX|ST|RN|LV|KN|BT) ;;
    *) echo "run.sh: unknown model '$model' (MX, ST, RN, LV, KN or BT)" >&2; exit 2 ;;
  esac
fi

scripts/deps.sh
# The same configuration as the test command, so either reuses the other's build.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEK_SANITIZE= >/dev/null
# The tools the README's steps name are built too: vek-ports, udftool.
targets=(vek-firmware-updater vek-update vek-emulator vek-ports udftool)
cmake --build build -j "$(nproc)" --target "${targets[@]}"

if [ "$demo" -eq 0 ]; then
  exec build/app/vek-firmware-updater "$@"
fi

# Everything below runs against a server of our own, never the user's.
workdir=$(mktemp -d "${TMPDIR:-/tmp}/vek-demo.XXXXXX")
export JACK_DEFAULT_SERVER="vek-demo-$$"
export JACK_NO_START_SERVER=1
jackd_pid=""
emulator_pid=""
stop_started() {
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
  [ -n "$jackd_pid" ] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
  rm -rf "$workdir"
  return 0
}
trap stop_started EXIT
trap 'exit 130' INT TERM

# Synchronous mode, so no MIDI event of a late cycle is repeated or dropped.
jackd --no-realtime --sync -d dummy -r 48000 -p 128 >"$workdir/jackd.log" 2>&1 &
jackd_pid=$!
if ! timeout 10 jack_wait -w >/dev/null 2>&1; then
  echo "run.sh: the JACK server did not start (see below)" >&2
  cat "$workdir/jackd.log" >&2
  exit 1
fi

# 0.90 is older than the firmware carried for every model, so an update is offered.
build/tools/vek-emulator/vek-emulator --api jack --model "$model" --main-version 0.90 \
  --log "$workdir/emulator.log" >/dev/null 2>&1 &
emulator_pid=$!
for _ in $(seq 100); do
  grep -q "ports presented" "$workdir/emulator.log" 2>/dev/null && break
  if ! kill -0 "$emulator_pid" 2>/dev/null; then
    echo "run.sh: the emulator ended at start:" >&2
    cat "$workdir/emulator.log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q "ports presented" "$workdir/emulator.log" 2>/dev/null; then
  echo "run.sh: the emulator's ports did not appear within 10 s" >&2
  exit 1
fi

echo "Demo: VEK-$model emulated on JACK server $JACK_DEFAULT_SERVER; close the window to end."
build/app/vek-firmware-updater "$@"
