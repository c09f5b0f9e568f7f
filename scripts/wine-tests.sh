#!/usr/bin/env bash
# Runs the Windows build (scripts/windows.sh) under wine: its test programs, then the
# byte identity of tolvane-resize.exe with the Linux tolvane-resize on the same photos at
# every size, then the zip's programs from a fresh unpacking.
#
#   bash scripts/wine-tests.sh                       all of it
#   bash scripts/wine-tests.sh tests|identity|zip    one part
#   bash scripts/wine-tests.sh run PROGRAM [ARG...]  one program, in the same environment
#   bash scripts/wine-tests.sh screenshot            the README's docs/window-windows.png
#
# Needs the Linux build in build/ (TOLVANE_LINUX_BUILD) for the identity check. The wine
# prefix is the run's own, in the cache (TOLVANE_WINEPREFIX); wineserver is stopped at
# the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
eval "$(bash "$root/scripts/windows.sh" env)"
cache=${TOLVANE_WINDOWS_CACHE:-/var/cache/tolvane-windows}
linux_build=${TOLVANE_LINUX_BUILD:-$root/build}
build=$TOLVANE_WINDOWS_BUILD

say() { printf 'wine-tests.sh: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

command -v wine >/dev/null || die "wine is missing (bash scripts/windows.sh tools)"
[[ -f "$TOLVANE_WINDOWS_QT/.complete" ]] || die "Qt for Windows is not built (bash scripts/windows.sh)"

export WINEPREFIX=${TOLVANE_WINEPREFIX:-$cache/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs, no menu entries on the build machine.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
# wine turns arguments into UTF-16 by the locale: Japanese names need a UTF-8 one.
[[ "${LC_ALL:-${LANG:-}}" == *[Uu][Tt][Ff]* ]] || export LANG=C.UTF-8 LC_ALL=C.UTF-8

dos_path() { printf 'Z:%s' "${1//\//\\}"; }

# The Qt and MinGW DLLs for programs run from the build tree.
search_path=$(dos_path "$TOLVANE_WINDOWS_QT/bin")
IFS=: read -r -a runtime_dirs <<<"$TOLVANE_WINDOWS_RUNTIME"
for dir in "${runtime_dirs[@]}"; do search_path+=";$(dos_path "$dir")"; done
export WINEPATH=$search_path

# wine keeps the build machine's QT_* variables from Windows programs; it hands on
# WINEQT_* as QT_*. Offscreen Qt on Windows finds fonts only in QT_QPA_FONTDIR.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export QT_QPA_FONTDIR=${QT_QPA_FONTDIR:-$(dos_path /usr/share/fonts/opentype/ipafont-gothic)}
export QT_ENABLE_HIGHDPI_SCALING=0
for name in ${!QT_@}; do export "WINE$name=${!name}"; done

stop_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

# Runs put the originals they replace in the Recycle Bin, which wine keeps in the
# freedesktop.org trash of XDG_DATA_HOME: this run's own, never the user's. The records of
# runs go to the prefix's %LOCALAPPDATA%\Tolvane, emptied likewise. One program run by
# hand (run) keeps the caller's, so that a later one can undo what it did. Each test
# program starts with an empty bin: the names a test finds there are its own.
trash_home=
[[ "${1:-all}" == run ]] || trash_home=$(mktemp -d /tmp/tolvane-wine-trash.XXXXXX)
[[ -z "$trash_home" ]] || export XDG_DATA_HOME=$trash_home
forget_runs() { [[ -z "$trash_home" ]] || rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/Tolvane; }
empty_bin() {
  [[ -z "$trash_home" ]] && return 0
  forget_runs
  find "$trash_home" -mindepth 1 -delete
}
finish() {
  stop_wine
  forget_runs
  [[ -z "$trash_home" ]] || rm -rf "$trash_home"
}
trap finish EXIT

prepare_prefix() {
  [[ -f "$WINEPREFIX/.ready" ]] && return 0
  say "making the wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.ready"
}

failures=()

# One test program, whole: a wine start per test case would cost more than the tests.
# A program that crashes can end with status 0 once wine's debugger has printed its
# report, so passing also needs the report GoogleTest writes at its very end.
run_tests() {
  local label=$1 program=$2 start status report; shift 2
  start=$(date +%s)
  say "$label"
  empty_bin
  report=$(mktemp /tmp/tolvane-wine-report.XXXXXX)
  rm -f "$report"
  status=FAILED
  if wine "$program" --gtest_brief=1 --gtest_output="xml:$(dos_path "$report")" "$@" &&
    grep -q '<testsuites [^>]*failures="0"[^>]* errors="0"' "$report" 2>/dev/null; then
    status=passed
  fi
  [[ $status == passed ]] || failures+=("$label")
  rm -f "$report"
  say "$label: $status in $(( $(date +%s) - start )) s"
}

# Qt puts every program of a Windows build into the top of the build tree.
part_tests() {
  local tests=$build
  [[ -f "$tests/tolvane-resize.exe" ]] || die "no Windows build in $build (bash scripts/windows.sh tolvane)"
  run_tests "engine" "$tests/tolvane_engine_tests.exe"
  # libjpeg-turbo's C IDCT rounds otherwise than its SIMD one: as on Linux, once more.
  JSIMD_FORCENONE=1 run_tests "engine, no SIMD" "$tests/tolvane_engine_tests.exe" \
    --gtest_filter='*RowPaths*:PrunedIdctGuards.*'
  run_tests "run" "$tests/test_resize_run.exe"
  run_tests "recycle bin" "$tests/tolvane_recycle_bin_tests.exe"
  run_tests "commit races" "$tests/test_commit_races.exe"
  run_tests "both runs" "$tests/test_both_runs.exe"
  run_tests "gallery" "$tests/tolvane_gallery_tests.exe"
  LANG=C.UTF-8 LC_ALL=C.UTF-8 run_tests "window" "$tests/tolvane_window_tests.exe"
  LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 run_tests "window, Japanese Windows" \
    "$tests/tolvane_window_tests.exe" --gtest_filter='LocaleTest.*'
}

# The same photos through both builds at every size: byte for byte the same results.
part_identity() {
  local linux_resize=$linux_build/cli/tolvane-resize maker=$linux_build/tests/identity/make_identity_photos
  [[ -x "$linux_resize" && -x "$maker" ]] ||
    die "no Linux build in $linux_build (cmake --build build --target tolvane-resize make_identity_photos)"
  local work photos size count=0 start
  start=$(date +%s)
  work=$(mktemp -d /tmp/tolvane-identity.XXXXXX)
  photos=$work/photos
  "$maker" "$photos"
  cp "$root"/assets/pictures/*.jpg "$photos/"
  for size in 160 320 512 800; do
    cp -r "$photos" "$work/linux-$size"
    cp -r "$photos" "$work/windows-$size"
    "$linux_resize" --size "$size" "$work/linux-$size" >/dev/null
    wine "$build/tolvane-resize.exe" --size "$size" "$(dos_path "$work/windows-$size")" >/dev/null ||
      failures+=("tolvane-resize.exe at $size")
    if ! diff -rq "$work/linux-$size" "$work/windows-$size" >&2; then
      failures+=("identity at $size")
    fi
    count=$((count + $(find "$work/linux-$size" -name '*.jpg' | wc -l)))
  done
  say "identity: $count results compared in $(( $(date +%s) - start )) s"
  rm -rf "$work"
}

# The zip as a user gets it: unpacked into the prefix's C: drive, run without the
# build tree's DLLs.
part_zip() {
  local zip=$root/dist/tolvane-windows-x64.zip target
  [[ -f "$zip" ]] || die "no $zip (bash scripts/windows.sh zip)"
  target=$WINEPREFIX/drive_c/tolvane-zip-test
  rm -rf "$target" && mkdir -p "$target"
  unzip -q "$zip" -d "$target"
  local dir=$target/tolvane-windows-x64 photos=$target/写真
  "$linux_build/tests/identity/make_identity_photos" "$photos"
  cp "$root"/assets/pictures/size-800.jpg "$photos/旅行.jpg"
  local version
  if ! version=$(WINEPATH= wine "$dir/tolvane-resize.exe" --version 2>&1) || [[ -z "$version" ]]; then
    failures+=("zip: tolvane-resize.exe --version")
  fi
  say "zip: tolvane-resize.exe --version: ${version//$'\r'/}"
  cp -r "$photos" "$target/expected"
  "$linux_build/cli/tolvane-resize" --size 800 "$target/expected" >/dev/null
  if WINEPATH= wine "$dir/tolvane-resize.exe" --size 800 'C:\tolvane-zip-test\写真' >/dev/null &&
    diff -rq "$photos" "$target/expected" >&2; then
    say "zip: tolvane-resize.exe --size 800 gave the Linux bytes for $(find "$photos" -name '*.jpg' | wc -l) photos in a folder with a Japanese name"
  else
    failures+=("zip: tolvane-resize.exe on a Japanese folder")
  fi
  if zip_window_shows "$dir/tolvane.exe"; then
    say "zip: tolvane.exe showed its window"
  else
    failures+=("zip: tolvane.exe did not show its window")
  fi
  rm -rf "$target"
}

# The zip's window program as a user starts it: Qt's Windows platform plugin, wine's
# display on a virtual X server, only the zip's DLLs. Its window must come up.
zip_window_shows() {
  local program=$1
  # A running wineserver keeps the display it started with (none, for the programs
  # before): the window program needs one started on the virtual X server.
  stop_wine
  # shellcheck disable=SC2016 # expanded by the inner shell
  WINEPATH= xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash -c '
    env -u WINEQT_QPA_PLATFORM wine "$1" >/dev/null 2>&1 &
    for _ in $(seq 60); do
      if xwininfo -root -tree 2>/dev/null | grep -qF "\"$2\""; then exit 0; fi
      sleep 1
    done
    exit 1' zip-window "$program" "TolvaneVer1.00"
  local status=$?
  stop_wine
  return "$status"
}

# The window as Windows draws it (wine's Windows platform on a virtual X server), taken
# by the same program as the Linux screenshots, under a Japanese Windows.
part_screenshot() {
  local shots
  shots=$(mktemp -d /tmp/tolvane-shots.XXXXXX)
  unset WINEQT_QPA_PLATFORM
  stop_wine # see zip_window_shows
  LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    wine "$build/tolvane-screenshots.exe" "$(dos_path "$shots")"
  cp "$shots/window.png" "$root/docs/window-windows.png"
  say "wrote docs/window-windows.png"
  rm -rf "$shots"
}

prepare_prefix
forget_runs
case "${1:-all}" in
  all) part_tests; part_identity; part_zip ;;
  tests | identity | zip | screenshot) "part_$1" ;;
  run) shift; wine "$@"; exit ;;
  *) die "unknown part: $1 (all, tests, identity, zip, screenshot, run)" ;;
esac

if ((${#failures[@]})); then
  say "FAILED: ${failures[*]}"
  exit 1
fi
say "all passed"
