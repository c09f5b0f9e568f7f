#!/usr/bin/env bash
# Takes the README's screenshots of the window (docs/window*.png) on a virtual X server,
# as a Japanese desktop shows it: at start, during a run, finished, the context menu and
# the gallery dialog, and the error box; at scale 1, then at scale 2 (docs/window*@2x.png).
#
#   bash scripts/screenshots.sh [--build-dir DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
while (($#)); do
    case $1 in
    --build-dir) build=$2; shift ;;
    -h | --help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "screenshots.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done

bash "$root/scripts/deps.sh" # xvfb, the IPA fonts, the Japanese locale and Qt's translations
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tolvane-screenshots -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A trash of its own: the runs shown keep their originals, not in the desktop's trash.
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 XDG_RUNTIME_DIR=$work XDG_DATA_HOME=$work/share XDG_STATE_HOME=$work/state
unset QT_QPA_PLATFORM
shots=$(find "$build" -name tolvane-screenshots -type f -perm -u+x | head -n1)
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$shots" "$root/docs"
QT_SCALE_FACTOR=2 xvfb-run -a -s "-screen 0 2048x1536x24 -nolisten tcp" "$shots" "$root/docs" @2x
