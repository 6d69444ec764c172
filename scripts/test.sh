#!/usr/bin/env bash
# Builds and runs every test three times over: an optimised build, a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded tests under
# ThreadSanitizer. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(( $(nproc) + 1 ))
# Most tests wait on time-outs and devices, not on the processor: three per
# core keep both busy. At most three of them run a JACK server (the resource file).
test_jobs=$(( 3 * $(nproc) ))
resources=$PWD/tests/ctest-resources.json
export QT_QPA_PLATFORM=offscreen
export JACK_NO_START_SERVER=1
# While a suite's tests wait, the next tree builds on the processor they leave
# idle: at the idle priority, so the tests get the processor whenever they ask.
idle=(nice -n 19)
chrt --idle 0 true 2>/dev/null && idle=(chrt --idle 0)

# build DIR TARGET CMAKE-ARGS...: configures and builds DIR, at the idle
# priority while a suite runs.
build() {
  local dir=$1 target=$2 priority=()
  shift 2
  [ -n "$suite_pid" ] && priority=("${idle[@]}")
  echo "=== $dir ==="
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  "${priority[@]}" cmake --build "$dir" -j "$jobs" --target "$target"
}

# start_suite DIR: runs the tests of DIR in the background, their output kept
# for finish_suite. A test that fails once has failed: none runs again.
suite_pid= suite_dir=
start_suite() {
  suite_dir=$1
  (cd "$suite_dir" && exec ctest --output-on-failure -j "$test_jobs" --resource-spec-file "$resources" \
     --timeout 300) > "$suite_dir/test-command.log" 2>&1 &
  suite_pid=$!
}

# finish_suite: waits for the running suite and shows its output.
finish_suite() {
  [ -n "$suite_pid" ] || return 0
  local status=0
  wait "$suite_pid" || status=$?
  suite_pid=
  echo "=== $suite_dir: tests ==="
  cat "$suite_dir/test-command.log"
  return "$status"
}
# A failed build still waits for the suite, and shows its output.
trap 'finish_suite || true' EXIT

start=$(date +%s)
build build all -DCMAKE_BUILD_TYPE=Release -DVEK_SANITIZE=
start_suite build
# Sanitizer builds: no optimisation and line tables only, to keep them quick to
# build; clang compiles them in about two thirds of the time GCC takes.
sanitized=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1" -DVEK_BUILD_BENCH=OFF
           -DCMAKE_CXX_COMPILER=clang++)
build build-asan all "${sanitized[@]}" -DVEK_SANITIZE=address,undefined
finish_suite
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  start_suite build-asan
build build-tsan vek_tests "${sanitized[@]}" -DVEK_SANITIZE=thread
finish_suite
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" start_suite build-tsan
finish_suite
echo "All suites passed in $(( $(date +%s) - start )) s"
