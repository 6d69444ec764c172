#!/usr/bin/env bash
# Builds and runs every test three times over: a plain build, a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded tests under
# ThreadSanitizer. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export JACK_NO_START_SERVER=1

run_suite() {
  local dir=$1 type=$2 sanitize=$3
  echo "=== $dir (${sanitize:-plain}) ==="
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DVEK_SANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

start=$(date +%s)
run_suite build RelWithDebInfo ""
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan Debug "address,undefined"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run_suite build-tsan Debug "thread"
echo "All suites passed in $(( $(date +%s) - start )) s"
