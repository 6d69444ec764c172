#!/usr/bin/env bash
# Builds the reply fuzzer with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in its own build directory and runs it for the
# given number of seconds over a copy of the committed seed corpus.
#   bench/fuzz/run-reply-fuzzer.sh <seconds> [extra libFuzzer options]
set -euo pipefail
seconds=${1:?usage: $0 <seconds> [libFuzzer options]}
shift
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build-fuzz
work=$build/reply-corpus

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
cmake --build "$build" --target reply_fuzzer -j "$(nproc)"

rm -rf "$work"
mkdir -p "$work"
cp "$root"/tests/fuzz/corpus/replies/* "$work"/
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
exec "$build"/tests/fuzz/reply_fuzzer -max_total_time="$seconds" -max_len=1100 -print_final_stats=1 "$@" "$work"
