#!/usr/bin/env bash
# Builds the Debian package from a build tree, checks its fields and layout,
# and runs the programs from the unpacked tree.
#   check_package.sh BUILD_DIR [CPACK]
set -euo pipefail
build=$(cd "$1" && pwd)
cpack=${2:-cpack}
programs=(vek-firmware-updater vek-update udftool vek-emulator vek-ports)
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! (cd "$build" && "$cpack" -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single .deb in ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

# Runtime packages of the libraries the programs link, and Qt's platform plugins.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 librtmidi zlib1g qt6-qpa-plugins; do
  [[ $depends == *"$package"* ]] || fail "Depends lacks $package"
done
[ "$(dpkg-deb -f "$deb" Package)" = vek-firmware-updater ] || fail "package name"

root=$work/root
dpkg-deb -x "$deb" "$root"
expected=(usr/share/applications/vek-firmware-updater.desktop)
for program in "${programs[@]}"; do
  expected+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz")
done
for size in 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/vek-firmware-updater.png")
done
for path in "${expected[@]}"; do
  [ -e "$root/$path" ] || fail "missing /$path"
done
# Nothing else: no headers, static libraries or build paths.
unexpected=$(cd "$root" && find . -type f | sed 's|^\./||' | sort | comm -13 <(printf '%s\n' "${expected[@]}" | sort) -)
[ -z "$unexpected" ] || fail "unexpected files: $unexpected"

for program in "${programs[@]}"; do
  exe=$root/usr/bin/$program
  [ -x "$exe" ] || continue
  if readelf -d "$exe" | grep -q 'R\(UN\)\?PATH'; then
    fail "$program keeps a run path: $(readelf -d "$exe" | grep 'R\(UN\)\?PATH')"
  fi
  page=$root/usr/share/man/man1/$program.1.gz
  if [ -f "$page" ]; then
    text=$(gzip -dc "$page")
    grep -q "^\.TH ${program^^} \"1\"" <<<"$text" || fail "$program.1 has no title line"
    grep -q "^$program \\\\- " <<<"$text" || fail "$program.1 has no NAME line"
    grep -q '^\.SH DESCRIPTION' <<<"$text" || fail "$program.1 lacks the description from --help"
  fi
done

desktop=$root/usr/share/applications/vek-firmware-updater.desktop
if [ -f "$desktop" ]; then
  for line in '[Desktop Entry]' 'Type=Application' 'Exec=vek-firmware-updater' 'Icon=vek-firmware-updater'; do
    grep -qxF "$line" "$desktop" || fail "desktop entry lacks '$line'"
  done
  desktop-file-validate "$desktop" || fail "desktop entry does not validate"
fi

# The installed programs run and answer --help from the unpacked tree alone.
for program in vek-update vek-firmware-updater; do
  out=$(env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen timeout 20 "$root/usr/bin/$program" --help 2>&1) \
    || fail "$program --help exited with $?"
  grep -qi '^usage: .*'"$program" <<<"$out" || fail "$program --help printed: $out"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
