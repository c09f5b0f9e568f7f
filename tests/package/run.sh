#!/usr/bin/env bash
# The Debian package end to end: builds it, checks its metadata and contents, installs it
# with apt, starts both programs from their installed paths, removes it and checks that
# nothing of it is left. Needs root (it installs into this machine); skipped otherwise.
#
#   bash tests/package/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

if ((EUID != 0)); then
  echo "package test: SKIPPED (it installs the package and needs root)" >&2
  exit 0
fi

failures=0
fail() {
  echo "package test: FAIL: $*" >&2
  failures=$((failures + 1))
}
check() { # description, command...
  local what=$1
  shift
  if "$@"; then echo "package test: ok: $what"; else fail "$what"; fi
}

deb=$(bash scripts/package.sh | tail -n1)
version=$(sed -n 's/^project(Tolvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
check "the package is named tolvane_${version}_amd64.deb" test "$(basename "$deb")" = "tolvane_${version}_amd64.deb"
ddeb=$(dirname "$deb")/tolvane-dbgsym_${version}_amd64.ddeb
check "debug symbols come as tolvane-dbgsym" test -f "$ddeb"

# ---- Metadata ----
field() { dpkg-deb -f "$deb" "$1"; }
dpkg-deb -I "$deb"
check "Package, Version, Architecture" test "$(field Package) $(field Version) $(field Architecture)" = "tolvane $version amd64"
check "a section and a homepage" test -n "$(field Section)" -a -n "$(field Homepage)"
depends=$(field Depends)
for needed in fonts-ipafont-gothic qt6-translations-l10n libqt6widgets6 libqt6gui6 libqt6core6 libjpeg62-turbo libexif12 liblcms2-2 libc6; do
  check "depends on $needed" grep -qE "(^|, )$needed( |,|$)" <<<"$depends"
done

# ---- Contents: exactly these files, binaries stripped, their symbols in the .ddeb ----
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | LC_ALL=C sort)
expected=$(
  LC_ALL=C sort <<'EOF'
usr/bin/tolvane
usr/bin/tolvane-gallery
usr/bin/tolvane-resize
usr/share/applications/tolvane.desktop
usr/share/doc/tolvane/changelog.gz
usr/share/doc/tolvane/copyright
usr/share/icons/hicolor/16x16/apps/tolvane.png
usr/share/icons/hicolor/32x32/apps/tolvane.png
usr/share/icons/hicolor/48x48/apps/tolvane.png
usr/share/icons/hicolor/64x64/apps/tolvane.png
usr/share/icons/hicolor/128x128/apps/tolvane.png
usr/share/icons/hicolor/256x256/apps/tolvane.png
usr/share/icons/hicolor/scalable/apps/tolvane.svg
usr/share/man/man1/tolvane-gallery.1.gz
usr/share/man/man1/tolvane-resize.1.gz
usr/share/man/man1/tolvane.1.gz
usr/share/metainfo/example.tolvane.Tolvane.metainfo.xml
EOF
)
check "the file list" test "$files" = "$expected"
[[ "$files" == "$expected" ]] || diff <(echo "$expected") <(echo "$files") >&2 || true

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked/deb"
dpkg-deb -x "$ddeb" "$unpacked/ddeb"
for program in tolvane tolvane-resize tolvane-gallery; do
  binary=$unpacked/deb/usr/bin/$program
  check "$program is stripped" grep -q ', stripped' <<<"$(file "$binary")"
  build_id=$(readelf -n "$binary" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
  check "$program's symbols are in the .ddeb" test -s "$unpacked/ddeb/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
done
for size in 16 32 48 64 128 256; do
  check "the ${size}px icon is ${size}x${size}" \
    grep -q "PNG image data, $size x $size" <<<"$(file "$unpacked/deb/usr/share/icons/hicolor/${size}x${size}/apps/tolvane.png")"
done
check "the changelog is gzip without a timestamp" \
  grep -q 'gzip compressed data, max compression' <<<"$(file "$unpacked/deb/usr/share/doc/tolvane/changelog.gz")"
check "the changelog's latest entry is this version" \
  grep -q "^tolvane ($version) " <<<"$(zcat "$unpacked/deb/usr/share/doc/tolvane/changelog.gz" | head -n1)"
check "the AppStream data's latest release is this version" \
  grep -q "<release version=\"$version\"" "$unpacked/deb/usr/share/metainfo/example.tolvane.Tolvane.metainfo.xml"

# ---- Validators ----
check "lintian reports no error" lintian --no-cfg --fail-on error "$deb" "$ddeb"
check "appstreamcli validate" appstreamcli validate --no-net \
  "$unpacked/deb/usr/share/metainfo/example.tolvane.Tolvane.metainfo.xml"
check "desktop-file-validate" desktop-file-validate "$unpacked/deb/usr/share/applications/tolvane.desktop"
desktop=$unpacked/deb/usr/share/applications/tolvane.desktop
for line in 'Exec=tolvane %f' 'MimeType=image/jpeg;inode/directory;' 'Categories=Graphics;Photography;' 'Icon=tolvane'; do
  check "the entry has $line" grep -qxF "$line" "$desktop"
done
for key in 'GenericName' 'GenericName\[ja\]' 'Comment' 'Comment\[ja\]' 'Keywords' 'Keywords\[ja\]'; do
  check "the entry has $key" grep -q "^$key=." "$desktop"
done

# ---- Install, use, remove ----
export DEBIAN_FRONTEND=noninteractive
dpkg-query -W -f='${Status}' tolvane 2>/dev/null | grep -q 'ok installed' && apt-get remove -y tolvane >/dev/null
trap 'apt-get remove -y tolvane >/dev/null 2>&1 || true; rm -rf "$unpacked"' EXIT
check "apt installs the package" apt-get install -y --no-install-recommends "$(realpath "$deb")"
check "tolvane is on the path" test "$(command -v tolvane)" = /usr/bin/tolvane
check "tolvane-resize is on the path" test "$(command -v tolvane-resize)" = /usr/bin/tolvane-resize
check "tolvane-resize --help" grep -q '^Usage: *tolvane-resize' <<<"$(tolvane-resize --help)"
check "the menu has the entry" test -f /usr/share/applications/tolvane.desktop
check "the file manager offers it for JPEG files" grep -q '^image/jpeg=.*tolvane.desktop' /usr/share/applications/mimeinfo.cache
check "the file manager offers it for folders" grep -q '^inode/directory=.*tolvane.desktop' /usr/share/applications/mimeinfo.cache

# The installed window starts and keeps running, with no path and with a folder, and
# rewrites nothing by itself. timeout's 124 means it was still running when stopped.
photos=$unpacked/photos
mkdir -p "$photos"
cp assets/pictures/size-160.jpg "$photos/a.jpg"
before=$(md5sum <"$photos/a.jpg")
for with_folder in no yes; do
  args=()
  [[ $with_folder == yes ]] && args=("$photos")
  status=0
  (cd / && xvfb-run -a timeout 3 /usr/bin/tolvane "${args[@]}") >"$unpacked/window.log" 2>&1 || status=$?
  check "tolvane (with a folder: $with_folder) runs until stopped" test "$status" = 124
  [[ $status == 124 ]] || cat "$unpacked/window.log" >&2
done
check "starting with a folder rewrote nothing" test "$(md5sum <"$photos/a.jpg")" = "$before"

installed=$(dpkg -L tolvane)
check "apt removes the package" apt-get remove -y tolvane
left=()
while read -r path; do
  [[ -e "$path" && ! -d "$path" ]] && left+=("$path")
done <<<"$installed"
check "no file of it is left" test "${#left[@]}" = 0
((${#left[@]} == 0)) || printf '  left: %s\n' "${left[@]}" >&2
check "its documentation folder is gone" test ! -e /usr/share/doc/tolvane
check "dpkg knows it no more" test -z "$(dpkg-query -W -f='${Status}' tolvane 2>/dev/null | grep -v not-installed)"
check "no association is left" test -z "$(grep -l 'tolvane.desktop' /usr/share/applications/mimeinfo.cache)"
hash -r
check "no command is left" test -z "$(command -v tolvane tolvane-resize tolvane-gallery)"

if ((failures)); then
  echo "package test: $failures check(s) failed" >&2
  exit 1
fi
echo "package test: all checks passed"
