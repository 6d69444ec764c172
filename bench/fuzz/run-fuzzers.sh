#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in their own build directory, build-fuzz/, and
# runs each in turn for the given number of seconds over a copy of its
# committed seed corpus. One fuzzer at a time, in one process on one core
# (what -jobs=1 -workers=1 would give, with the output on the terminal).
#   bench/fuzz/run-fuzzers.sh <seconds-each> [target...] [-- libFuzzer options]
# Targets: the names below (all of them when none is given). New inputs and
# any crash land in build-fuzz/fuzz/<target>/; the log of each run in
# build-fuzz/fuzz/<target>.log.
set -euo pipefail

# target  executable  corpus (from the top of the tree)  longest input
targets=(
  "updatefile    updatefile_fuzzer     tests/updatedata/corpus          16384"
  "reply         reply_fuzzer          tests/fuzz/corpus/replies        1100"
  "emulator      emulator_fuzzer       tests/tools/corpus/emulator      4096"
  "argumentblock argumentblock_fuzzer  tests/fuzz/corpus/argumentblock  8400"
  "midiin        midiin_fuzzer         tests/fuzz/corpus/midiin         4096"
  "udftool       udftool_fuzzer        tests/fuzz/corpus/udftool        16384"
)

usage() {
  echo "usage: $0 <seconds-each> [target...] [-- libFuzzer options]" >&2
  echo "targets:$(for t in "${targets[@]}"; do set -- $t; printf ' %s' "$1"; done)" >&2
  exit 2
}

seconds=${1:-}
[[ $seconds =~ ^[0-9]+$ ]] || usage
shift
chosen=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  chosen+=("$1")
  shift
done
[ "${1:-}" = "--" ] && shift
extra=("$@")

cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build-fuzz

selected=()
if [ ${#chosen[@]} -eq 0 ]; then
  selected=("${targets[@]}")
else
  for name in "${chosen[@]}"; do
    found=""
    for t in "${targets[@]}"; do
      set -- $t
      [ "$1" = "$name" ] && found=$t
    done
    [ -n "$found" ] || { echo "$0: unknown target \"$name\"" >&2; usage; }
    selected+=("$found")
  done
fi

need=()
command -v clang++ >/dev/null || need+=(clang)
dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed" || need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DVEK_SANITIZE=address,undefined \
  -DVEK_FUZZER=ON -DVEK_BUILD_BENCH=OFF >/dev/null
exes=()
for t in "${selected[@]}"; do
  set -- $t
  exes+=("$2")
done
cmake --build "$build" --target "${exes[@]}" -j "$(nproc)"

export QT_QPA_PLATFORM=offscreen
# udftool works on files: in memory where the machine has it.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=${TMPDIR:-/dev/shm}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in "${selected[@]}"; do
  set -- $t
  name=$1 exe=$2 seeds=$3 maxlen=$4
  work=$build/fuzz/$name
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$root/$seeds"/* "$work/corpus/"
  exe_path=$(find "$build/tests" -type f -name "$exe" -perm -u+x | head -n 1)
  echo "== $name: $seconds s" >&2
  # A finding ends that run only; the next target still gets its turn.
  (cd "$work" && "$exe_path" -max_total_time="$seconds" -max_len="$maxlen" \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" ${extra[@]+"${extra[@]}"} "$work/corpus") \
      2>&1 | tee "$build/fuzz/$name.log" | grep -E "^(#[0-9]+[[:space:]]+(DONE|INITED)|stat::|==[0-9]+==ERROR|SUMMARY)" >&2 || true
  if ls "$work/artifacts/"* >/dev/null 2>&1; then
    echo "== $name: FINDING in $work/artifacts/" >&2
    status=1
  fi
done
exit $status
