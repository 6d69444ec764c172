#!/usr/bin/env bash
# Builds and runs every test three times over: an optimised build, a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded tests under
# ThreadSanitizer. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(( $(nproc) + 1 ))
# Most tests wait on time-outs and devices, not on the processor: three per
# core keep both busy. At most two of them run a JACK server (the resource file).
test_jobs=$(( 3 * $(nproc) ))
resources=$PWD/tests/ctest-resources.json
export QT_QPA_PLATFORM=offscreen
export JACK_NO_START_SERVER=1

# run_suite DIR TARGET CMAKE-ARGS...
run_suite() {
  local dir=$1 target=$2
  shift 2
  echo "=== $dir ==="
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$target"
  (cd "$dir" && ctest --output-on-failure -j "$test_jobs" --resource-spec-file "$resources" --timeout 300)
}

start=$(date +%s)
run_suite build all -DCMAKE_BUILD_TYPE=Release -DVEK_SANITIZE=
# Sanitizer builds: no optimisation and line tables only, to keep them quick to
# build; clang compiles them in about two thirds of the time GCC takes.
sanitized=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1" -DVEK_BUILD_BENCH=OFF
           -DCMAKE_CXX_COMPILER=clang++)
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan all "${sanitized[@]}" -DVEK_SANITIZE=address,undefined
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run_suite build-tsan vek_tests "${sanitized[@]}" -DVEK_SANITIZE=thread
echo "All suites passed in $(( $(date +%s) - start )) s"
