#!/usr/bin/env bash
# Builds the Debian packages from a build tree (the user's and the test
# tools'), checks their fields and layout, runs lintian on each, and runs the
# programs from the unpacked trees.
#   check_package.sh BUILD_DIR [CPACK]
set -euo pipefail
build=$(cd "$1" && pwd)
cpack=${2:-cpack}
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Each package: its programs. The tools for tests stay out of the user's package.
declare -A programs=(
  [vek-firmware-updater]="vek-firmware-updater vek-update vek-ports"
  [vek-firmware-updater-tools]="udftool vek-emulator"
)
appstream_id=invalid.example.vek_firmware_updater

for tool in lintian appstreamcli desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/deps.sh installs it)" >&2; exit 1; }
done

if ! (cd "$build" && "$cpack" -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the packages" >&2
  exit 1
fi
made=$(cd "$work/out" && ls -- *.deb 2>/dev/null | sort | tr '\n' ' ' || true)
echo "packages: $made"

for package in "${!programs[@]}"; do
  debs=("$work"/out/"${package}"_*.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "no single $package package among: $made"
    continue
  fi
  deb=${debs[0]}
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$package: Package field"
  version=$(dpkg-deb -f "$deb" Version)

  root=$work/root-$package
  dpkg-deb -x "$deb" "$root"
  doc=usr/share/doc/$package
  expected=("$doc/copyright" "$doc/changelog.gz")
  for program in ${programs[$package]}; do
    expected+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz")
  done
  if [ "$package" = vek-firmware-updater ]; then
    expected+=(usr/share/applications/vek-firmware-updater.desktop
               "usr/share/metainfo/$appstream_id.metainfo.xml")
    for size in 48 64 128 256; do
      expected+=("usr/share/icons/hicolor/${size}x${size}/apps/vek-firmware-updater.png")
    done
  fi
  for path in "${expected[@]}"; do
    [ -e "$root/$path" ] || fail "$package: missing /$path"
  done
  # Nothing else: no headers, static libraries, build paths or the other package's files.
  unexpected=$(cd "$root" && find . -type f | sed 's|^\./||' | sort | comm -13 <(printf '%s\n' "${expected[@]}" | sort) -)
  [ -z "$unexpected" ] || fail "$package: unexpected files: $unexpected"

  # Errors and warnings both fail; lintian's informational tags do not.
  status=0
  lintian_out=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
  lintian_out=$(grep -v 'running with root privileges' <<<"$lintian_out" || true)
  if [ "$status" -eq 0 ]; then
    echo "lintian $package: ${lintian_out:-no tags}"
  else
    fail "$package: lintian ended with $status: $lintian_out"
  fi
  if [ -f "$root/$doc/changelog.gz" ]; then
    top=$(gzip -dc "$root/$doc/changelog.gz" | head -n 1)
    [[ $top == "vek-firmware-updater ($version) "* ]] || fail "$package: changelog's latest entry is not $version: $top"
  fi

  for program in ${programs[$package]}; do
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
done

user=$work/root-vek-firmware-updater
depends=$(dpkg-deb -f "$work"/out/vek-firmware-updater_*.deb Depends 2>/dev/null || true)
echo "Depends: $depends"
# Runtime packages of the libraries the programs link, and Qt's platform plugins.
for package in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 librtmidi zlib1g qt6-qpa-plugins; do
  [[ $depends == *"$package"* ]] || fail "Depends lacks $package"
done

desktop=$user/usr/share/applications/vek-firmware-updater.desktop
if [ -f "$desktop" ]; then
  for line in '[Desktop Entry]' 'Type=Application' 'Exec=vek-firmware-updater' 'Icon=vek-firmware-updater'; do
    grep -qxF "$line" "$desktop" || fail "desktop entry lacks '$line'"
  done
  desktop-file-validate "$desktop" || fail "desktop entry does not validate"
fi

metainfo=$user/usr/share/metainfo/$appstream_id.metainfo.xml
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 \
    || fail "metainfo does not validate: $(cat "$work/appstream.log")"
  grep -qF "<id>$appstream_id</id>" "$metainfo" || fail "metainfo's id is not its file's name"
  grep -qF '<launchable type="desktop-id">vek-firmware-updater.desktop</launchable>' "$metainfo" \
    || fail "metainfo does not launch the desktop entry"
fi

# The installed programs run and answer --help from the unpacked trees alone.
for program in vek-update vek-firmware-updater vek-ports udftool vek-emulator; do
  exes=("$work"/root-*/usr/bin/"$program")
  exe=${exes[0]}
  [ -x "$exe" ] || continue
  out=$(env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen timeout 20 "$exe" --help 2>&1) \
    || fail "$program --help exited with $?"
  grep -qi '^usage: .*'"$program" <<<"$out" || fail "$program --help printed: $out"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
