#!/usr/bin/env bash
# What keeping the originals in the trash costs: tolvane-resize with the trash beside
# tolvane-resize --no-trash, on the benchmark corpus at 800 and on 1,000 small photos at
# 160 (where the per-photo cost of the trash weighs most), side by side in one run.
#
#   bash bench/trash.sh [--reps N] [--small N] [--dir DIR] [--resize PROGRAM]
#
# The two are interleaved; before each timed run the folder is restored and the trash
# and the records of runs emptied (untimed, then sync). The trash is a home of the
# benchmark's own, on the file system of the photos, as a user's home trash is. Each
# figure is the best of N runs (default 5). bench/run.sh runs this as its last section.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/programs.sh"
reps=5
small=1000
dir=${TMPDIR:-/tmp}/tolvane-bench
resize=
while (($#)); do
    case $1 in
    --reps) reps=$2; shift ;;
    --small) small=$2; shift ;;
    --dir) dir=$2; shift ;;
    --resize) resize=$2; shift ;;
    -h | --help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "trash.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done
say() { echo "trash.sh: $*" >&2; }

if [[ -z $resize ]]; then
    build=$root/build-bench
    say "building tolvane-resize (Release) in $build"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVANE_ENGINE_ONLY=ON -DTOLVANE_BUILD_TESTS=OFF \
        >/dev/null
    cmake --build "$build" --target tolvane-resize -j"$(nproc)" >/dev/null
    resize=$(program "$build" tolvane-resize)
fi

corpus=$dir/corpus-24
bash "$root/bench/make-corpus.sh" "$corpus" 24
work=$dir/trash-work
rm -rf "$work"
mkdir -p "$work/home"
trap 'rm -rf "$work"' EXIT

# Small photos: 400 x 300, quality 90 (about 30 KiB each), tiles of the corpus photos,
# made once and kept beside the corpus.
smalls=$dir/small-$small
if [[ ! -f $smalls/complete ]]; then
    rm -rf "$smalls"
    mkdir -p "$smalls/photos"
    i=0
    for photo in "$corpus"/photos/*.jpg; do
        ((i < small)) || break
        /usr/bin/convert "$photo" -resize '3200x2400^' -gravity center -extent 3200x2400 -crop 400x300 +repage \
            -quality 90 "$smalls/photos/tile-$i-%02d.jpg"
        i=$((i + 64))
    done
    find "$smalls/photos" -name '*.jpg' | sort | tail -n +$((small + 1)) | xargs -r rm
    touch "$smalls/complete"
fi
count=$(find "$smalls/photos" -name '*.jpg' | wc -l)
((count == small)) || { say "made $count small photos of $small"; exit 1; }

run() { # source size mode; prints seconds
    local source=$1 size=$2 mode=$3 start end
    rm -rf "$work/photos" "$work/home/.local"
    cp -r "$source" "$work/photos"
    sync
    local args=(--size "$size")
    [[ $mode == notrash ]] && args+=(--no-trash)
    start=$EPOCHREALTIME
    env -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work/home" "$resize" "${args[@]}" "$work/photos" >/dev/null 2>&1
    end=$EPOCHREALTIME
    if [[ $mode == trash ]]; then
        local kept
        kept=$(find "$work/home/.local/share/Trash/files" -type f | wc -l)
        (( kept == $(find "$source" -name '*.jpg' | wc -l) )) || { say "only $kept originals in the trash"; exit 1; }
    fi
    awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}

declare -A best
for ((r = 0; r < reps; r++)); do
    for set in corpus small; do
        for mode in trash notrash; do
            if [[ $set == corpus ]]; then
                s=$(run "$corpus/photos" 800 "$mode")
            else
                s=$(run "$smalls/photos" 160 "$mode")
            fi
            key=$set-$mode
            if [[ -z ${best[$key]:-} ]] || awk -v a="$s" -v b="${best[$key]}" 'BEGIN {exit !(a < b)}'; then
                best[$key]=$s
            fi
        done
    done
done

echo
echo "Originals to the trash beside --no-trash (best of $reps, interleaved; $(nproc) cores):"
printf '%-44s%12s%12s%10s\n' "" "trash, s" "no-trash, s" "ratio"
row() {
    printf '%-44s%12.3f%12.3f%10.3f\n' "$1" "${best[$2-trash]}" "${best[$2-notrash]}" \
        "$(awk -v a="${best[$2-trash]}" -v b="${best[$2-notrash]}" 'BEGIN {print a / b}')"
}
row "24 camera photos at 800" corpus
row "$small small photos (400x300) at 160" small
