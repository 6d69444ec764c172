#!/usr/bin/env bash
# Builds and runs every test three times over: an optimised build, a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded tests under
# ThreadSanitizer. Installs missing Debian packages first.
#   scripts/test.sh [WINDOWS-QT]
# WINDOWS-QT, the archive of the Windows Qt or the folder that holds it (CI:
# ../shared/windows/), adds the Windows build, its zip and its tests under Wine.
set -euo pipefail
windows_qt=${1:-}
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

# show_run PID TITLE LOG: waits for a run in the background, shows its output
# and returns its status.
show_run() {
  local status=0
  wait "$1" || status=$?
  echo "=== $2 ==="
  cat "$3"
  return "$status"
}

# finish_suite: waits for the running suite and shows its output.
finish_suite() {
  [ -n "$suite_pid" ] || return 0
  local pid=$suite_pid
  suite_pid=
  show_run "$pid" "$suite_dir: tests" "$suite_dir/test-command.log"
}
# A failed build still waits for the suite, and shows its output.
trap 'finish_suite || true; finish_windows_tests || true' EXIT

# The Windows build: the cross build and its zip (scripts/build-windows.sh), the
# zip's programs from a fresh unpacked folder and the tests that run on Windows,
# all under Wine in a prefix of its own. Wine's packages are large: they are
# installed while the Linux trees build.
windows_deps_pid= windows_tests_pid=
wine_prefix=$PWD/build-windows/wine
if [ -n "$windows_qt" ]; then
  [ -d "$windows_qt" ] && windows_qt=$windows_qt/qt6-mingw64-6.4.2.tar.xz
  if [ ! -f "$windows_qt" ]; then
    echo "test.sh: no Windows Qt archive at $windows_qt" >&2
    exit 2
  fi
  windows_qt=$(readlink -f "$windows_qt")
  mkdir -p build-windows
  scripts/deps.sh windows wine > build-windows/deps.log 2>&1 &
  windows_deps_pid=$!
else
  echo "No Windows Qt archive given (scripts/test.sh ../shared/windows/): the Windows build and its tests under Wine are left out."
fi

# wine_env: the environment of Windows programs under Wine. Wine passes no
# QT_* variables; WINE<name> reaches a program as <name>. QtTest logs to the
# debugger without a console unless told to use stderr.
wine_env() {
  local qt_bin=$PWD/build-windows/qt6-mingw64/bin
  export WINEPREFIX=$wine_prefix WINEARCH=win64 WINEDEBUG=-all
  export WINEQT_QPA_PLATFORM=offscreen WINEQT_FORCE_STDERR_LOGGING=1
  # Wine's ALSA driver prints to stderr on a machine without a sound card;
  # WinMM has no ports here either way.
  export WINEDLLOVERRIDES=winealsa.drv=d
  WINEPATH="Z:${qt_bin//\//\\};Z:\\usr\\lib\\gcc\\x86_64-w64-mingw32\\12-posix;Z:\\usr\\x86_64-w64-mingw32\\lib"
  export WINEPATH
}

# build_windows: the Windows tree, its tests and its zip; at the idle priority
# while a suite runs.
build_windows() {
  [ -n "$windows_qt" ] || return 0
  local priority=()
  [ -n "$suite_pid" ] && priority=("${idle[@]}")
  if ! wait "$windows_deps_pid"; then
    cat build-windows/deps.log
    return 1
  fi
  echo "=== build-windows ==="
  local begin=$(date +%s)
  VEK_WINDOWS_QT=$windows_qt VEK_WINDOWS_TESTS=1 VEK_JOBS=$jobs "${priority[@]}" scripts/build-windows.sh
  echo "build-windows: built in $(( $(date +%s) - begin )) s"
}

# check_windows_zip: the zip unpacked in a fresh folder, its programs run from
# there with no other DLL folder: a DLL left out of the zip fails them.
check_windows_zip() {
  local zip=(build-windows/vek-firmware-updater-*-windows-x64.zip) here=$PWD/build-windows/unpacked
  rm -rf "$here" && mkdir -p "$here"
  (cd "$here" && cmake -E tar xf "../$(basename "${zip[0]}")")
  local dir=("$here"/vek-firmware-updater-*)
  (
    cd "${dir[0]}"
    export WINEPATH=
    fail() { echo "FAIL: zip: $*" >&2; exit 1; }
    out=$(wine vek-update.exe --help) || fail "vek-update --help ended with $?"
    [[ $out == *"Usage: vek-update"* ]] || fail "vek-update --help printed: $out"
    # Wine has no MIDI ports: both find no device.
    for command in list check; do
      code=0; wine vek-update.exe $command > $command.out 2>&1 || code=$?
      [ "$code" -eq 3 ] || fail "vek-update $command ended with $code, not 3: $(cat $command.out)"
      grep -q "Error: VEK is not detected." $command.out || fail "vek-update $command said: $(cat $command.out)"
    done
    out=$(wine vek-ports.exe) || fail "vek-ports ended with $?"
    out=$(wine udftool.exe --help) || fail "udftool --help ended with $?"
    # The window on the windows platform plugin under a virtual X server: its
    # message box about the missing device is a second window of its title.
    env -u WINEQT_QPA_PLATFORM sh -c '
      wine vek-firmware-updater.exe > window.out 2>&1 & pid=$!
      for i in $(seq 1 100); do
        [ "$(xdotool search --onlyvisible --name "VEK Firmware Updater" 2>/dev/null | wc -l)" -ge 2 ] && break
        sleep 0.2
      done
      n=$(xdotool search --onlyvisible --name "VEK Firmware Updater" 2>/dev/null | wc -l)
      kill $pid; wait $pid 2>/dev/null
      [ "$n" -ge 2 ]' || fail "the window showed no message box about the missing device"
    echo "zip: the programs run from the unpacked folder"
  )
}

# start_windows_tests: a private Wine prefix, the zip's check, then the Windows
# tests (each through CMAKE_CROSSCOMPILING_EMULATOR) in the background.
start_windows_tests() {
  [ -n "$windows_qt" ] || return 0
  (
    begin=$(date +%s)
    wine_env
    rm -rf "$wine_prefix" && mkdir -p "$wine_prefix"
    # A virtual X server from the start: Wine's desktop process, made with the
    # first program, gives windows to later ones only if it had a display.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> build-windows/display 2>/dev/null &
    xvfb=$!
    for i in $(seq 1 50); do [ -s build-windows/display ] && break; sleep 0.1; done
    export DISPLAY=:$(cat build-windows/display)
    # Several programs starting the server at once can hang Wine: it is started
    # first, and kept until the end.
    wineserver -p
    wineboot -i >/dev/null 2>&1
    wine cmd /c exit 0
    status=0
    check_windows_zip || status=1
    (cd build-windows && ctest --output-on-failure -j "$(nproc)" --timeout 300 --resource-spec-file "$resources") || status=1
    wineserver -k || true
    kill "$xvfb" || true
    echo "build-windows: tests under Wine in $(( $(date +%s) - begin )) s"
    exit $status
  ) > build-windows/test-command.log 2>&1 &
  windows_tests_pid=$!
}

finish_windows_tests() {
  [ -n "$windows_tests_pid" ] || return 0
  local pid=$windows_tests_pid
  windows_tests_pid=
  show_run "$pid" "build-windows: tests under Wine" build-windows/test-command.log
}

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
# The Windows tests run beside the ThreadSanitizer suite: neither runs a JACK
# server of the other's, and Wine's programs mostly wait.
build_windows
start_windows_tests
finish_suite
finish_windows_tests
echo "All suites passed in $(( $(date +%s) - start )) s"
