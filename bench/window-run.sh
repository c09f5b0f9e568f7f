#!/usr/bin/env bash
# The window's resize run beside tolvane-resize's run (the same engine call, every
# worker) on the benchmark corpus, measured in one process, runs interleaved.
#
#   bash bench/window-run.sh [--reps N] [--photos N] [--size N] [--dir DIR] [--build-dir DIR]
#
# Builds what it needs (Release, in build-bench-window/), makes the corpus as
# bench/run.sh does (kept in DIR, default ${TMPDIR:-/tmp}/tolvane-bench) and prints each
# run, the best of each kind and their ratio (engine / window; the goal is >= 0.97).
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
reps=3
photos=24
size=512
dir=${TMPDIR:-/tmp}/tolvane-bench
build=$root/build-bench-window
while (($#)); do
    case $1 in
    --reps) reps=$2; shift ;;
    --photos) photos=$2; shift ;;
    --size) size=$2; shift ;;
    --dir) dir=$2; shift ;;
    --build-dir) build=$2; shift ;;
    -h | --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "window-run.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done
say() { echo "window-run.sh: $*" >&2; }

bash "$root/scripts/deps.sh" >&2
say "building (Release) in $build"
mkdir -p "$build"
log=$build/bench-build.log
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_TESTS=OFF >"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
cmake --build "$build" --target tolvane-window-run-bench -j"$(nproc)" >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }

corpus=$dir/corpus-$photos
bash "$root/bench/make-corpus.sh" "$corpus" "$photos"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
# The originals each run keeps go into a trash inside the work folder, gone with it.
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work TMPDIR=$work XDG_DATA_HOME=$work/share XDG_STATE_HOME=$work/state \
    "$build/bench/tolvane-window-run-bench" --size "$size" --reps "$reps" "$corpus/photos"
