#!/usr/bin/env bash
# Cross-builds the window, vek-update, vek-ports and udftool for Windows x86-64
# with Debian's mingw-w64 into build-windows/, and packs them with the DLLs and
# plugins they load into build-windows/vek-firmware-updater-<version>-windows-x64.zip.
#   VEK_WINDOWS_QT  the archive of the Windows Qt and RtMidi
#                   (default ../shared/windows/qt6-mingw64-6.4.2.tar.xz;
#                   scripts/build-qt-mingw64.sh makes one)
#   VEK_WINDOWS_TESTS=1  builds the tests that run on Windows too (the test command's)
# Installs the Debian packages it misses (scripts/deps.sh windows).
set -euo pipefail
cd "$(dirname "$0")/.."
archive=${VEK_WINDOWS_QT:-../shared/windows/qt6-mingw64-6.4.2.tar.xz}
if [ ! -f "$archive" ]; then
  echo "build-windows: no Windows Qt at $archive: set VEK_WINDOWS_QT to its archive" \
       "(scripts/build-qt-mingw64.sh makes one)" >&2
  exit 2
fi
scripts/deps.sh windows
tree=build-windows
mkdir -p "$tree"

# The Windows Qt is unpacked into the tree once per archive.
qt=$PWD/$tree/qt6-mingw64
stamp="$(stat -c '%s %Y' "$archive") $(readlink -f "$archive")"
if [ ! -d "$qt" ] || [ "$(cat "$tree/qt6-mingw64.stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$qt"
  tar -C "$tree" -xf "$archive"
  [ -d "$qt" ] || { echo "build-windows: $archive holds no qt6-mingw64/" >&2; exit 2; }
  echo "$stamp" > "$tree/qt6-mingw64.stamp"
fi

tests=OFF targets=(vek-firmware-updater vek-update vek-ports udftool)
if [ "${VEK_WINDOWS_TESTS:-0}" = 1 ]; then
  tests=ON targets+=(vek_tests)
fi
cmake -S . -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" \
  -DVEK_WIN_PREFIX="$qt" -DCMAKE_PREFIX_PATH="$qt" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_BUILD_TYPE=Release -DVEK_SANITIZE= -DVEK_BUILD_BENCH=OFF -DVEK_BUILD_TESTS=$tests \
  >/dev/null
cmake --build "$tree" -j "${VEK_JOBS:-$(( $(nproc) + 1 ))}" --target "${targets[@]}"

# The zip: one folder with the programs, every DLL they load that is not the
# system's, the Qt plugins the window needs, and a short text for the user.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
name=vek-firmware-updater-$version-windows-x64
stage=$tree/zip/$name
rm -rf "$tree/zip" && mkdir -p "$stage"
cp "$tree/app/vek-firmware-updater.exe" "$tree/cli/vek-update.exe" "$tree/tools/vek-ports/vek-ports.exe" \
   "$tree/tools/udftool/udftool.exe" "$stage/"
for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll \
              imageformats/qgif.dll imageformats/qico.dll imageformats/qjpeg.dll; do
  mkdir -p "$stage/$(dirname "$plugin")"
  cp "$qt/plugins/$plugin" "$stage/$plugin"
done
# DLLs are searched where the Windows build took them from; the rest are the system's.
dll_dirs=("$qt/bin" /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)
objdump=x86_64-w64-mingw32-objdump
pending=("$stage"/*.exe "$stage"/*/*.dll)
declare -A seen=()
while [ ${#pending[@]} -gt 0 ]; do
  file=${pending[0]}
  pending=("${pending[@]:1}")
  while read -r dll; do
    key=${dll,,}
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    for dir in "${dll_dirs[@]}"; do
      if [ -f "$dir/$dll" ]; then
        cp "$dir/$dll" "$stage/"
        pending+=("$stage/$dll")
        break
      fi
    done
  done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done
# Debug sections off: libstdc++ alone carries 20 MB of them.
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll
sed "s/@VERSION@/$version/" resources/windows/README.txt | sed 's/$/\r/' > "$stage/README.txt"
rm -f "$tree/$name.zip"
(cd "$tree/zip" && cmake -E tar cf "../$name.zip" --format=zip "$name")
echo "build-windows: $tree/$name.zip"
