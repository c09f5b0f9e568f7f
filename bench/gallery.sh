#!/usr/bin/env bash
# The gallery builder next to the resize at the copy size and to three Debian gallery
# generators, on the same folder, all measured in this one invocation.
#
#   bash bench/gallery.sh [--reps N] [--photos N] [--dir DIR] [--build-dir DIR] [--no-peers]
#
# Each tool builds thumbnails (160) and view copies (800) with pages from a fresh copy
# of the corpus into a fresh output folder; each figure is the best of N runs (default 2),
# tools interleaved. Then: tolvane-gallery's rebuild with nothing changed, its rebuild
# after one photo was added, and the peak resident memory of each tool's run (the
# largest process of the run, as GNU time reports it).
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
reps=2
photos=24
dir=${TMPDIR:-/tmp}/tolvane-bench
build=$root/build-bench
peers=1
while (($#)); do
    case $1 in
    --reps) reps=$2; shift ;;
    --photos) photos=$2; shift ;;
    --dir) dir=$2; shift ;;
    --build-dir) build=$2; shift ;;
    --no-peers) peers=0 ;;
    -h | --help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "gallery.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done

say() { echo "gallery.sh: $*" >&2; }

bash "$root/scripts/deps.sh" time llgal lazygal fgallery liblcms2-utils >&2 # fgallery needs tificc
gnutime=/usr/bin/time

say "building (Release) in $build"
mkdir -p "$build"
log=$build/bench-build.log
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVANE_ENGINE_ONLY=ON -DTOLVANE_BUILD_TESTS=OFF \
    >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
cmake --build "$build" --target tolvane-gallery tolvane-resize -j"$(nproc)" >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
gallery=$(find "$build" -name tolvane-gallery -type f -perm -u+x | head -n1)
resize=$(find "$build" -name tolvane-resize -type f -perm -u+x | head -n1)
# Runs here use --no-trash: bench/trash.sh measures the trash on its own, and every
# repetition would otherwise leave a copy of the corpus in the desktop's trash.

corpus=$dir/corpus-$photos
bash "$root/bench/make-corpus.sh" "$corpus" "$photos"
work=$dir/gallery-work
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
megapixels=$(awk -F'\t' '$1 ~ /^photos\// {s += $2 * $3} END {printf "%.1f", s / 1e6}' "$corpus/manifest.tsv")
cores=$(nproc)

fresh() { # the pristine photos in work/src, an empty work/out
    rm -rf "$work/src" "$work/out"
    mkdir -p "$work/src"
    cp "$corpus"/photos/*.jpg "$work/src/"
    sync
}

# Each tool's command, run from a fresh folder; stdout and stderr go to a log.
run() { # tool [wrapper...]
    local tool=$1
    shift
    case $tool in
    tolvane) "$@" "$gallery" "$work/src" "$work/out" ;;
    resize) "$@" "$resize" --no-trash --size 800 "$work/src" ;;
    llgal) "$@" llgal -d "$work/src" --sx 800 --sy 800 --tx 160 --ty 160 --cf -u ;; # writes into the folder
    lazygal) "$@" lazygal --quiet -o "$work/out" -s small=800x800 -T 160x160 "$work/src" ;;
    fgallery) "$@" fgallery -s -d -k -j "$cores" --max-full 800x800 --max-thumb 160x160 --min-thumb 80x60 \
        "$work/src" "$work/out" ;;
    esac >"$work/log" 2>&1 || { say "$tool failed: $(tail -n5 "$work/log")"; exit 1; }
}

declare -A best peak
record() { # key seconds
    if [[ -z ${best[$1]:-} ]] || awk -v a="$2" -v b="${best[$1]}" 'BEGIN {exit !(a < b)}'; then best[$1]=$2; fi
}
timed() { # key tool: one timed run from a fresh folder
    fresh
    local start=$EPOCHREALTIME
    run "$2"
    record "$1" "$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {print b - a}')"
}

tools=(tolvane resize)
((peers)) && tools+=(llgal lazygal fgallery)
say "timing ${tools[*]} on $photos photos ($megapixels MP), best of $reps"
for ((r = 1; r <= reps; r++)); do
    for t in "${tools[@]}"; do timed "$t" "$t"; done

    # Rebuilds of tolvane's gallery: nothing changed, then one photo more.
    fresh
    extra=$(ls "$work/src" | head -n1)
    mv "$work/src/$extra" "$work/extra.jpg"
    run tolvane
    start=$EPOCHREALTIME
    run tolvane
    record noop "$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {print b - a}')"
    mv "$work/extra.jpg" "$work/src/$extra"
    start=$EPOCHREALTIME
    run tolvane
    record addone "$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {print b - a}')"
    say "run $r of $reps done"
done

say "measuring peak memory"
for t in "${tools[@]}"; do
    fresh
    run "$t" "$gnutime" -o "$work/peak" -f '%M'
    peak[$t]=$(tail -n1 "$work/peak")
    [[ $t == tolvane ]] && files=$(find "$work/out" -type f | wc -l)
done

version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "?"; }
calc() { awk "BEGIN {printf \"$1\", $2}"; }
declare -A label=(
    [tolvane]="tolvane-gallery (160 + 800, pages)"
    [resize]="tolvane-resize --size 800 (in place)"
    [llgal]="llgal $(version llgal)"
    [lazygal]="lazygal $(version lazygal)"
    [fgallery]="fgallery $(version fgallery) -j $cores"
)

echo
echo "Gallery benchmark: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $cores cores"
echo "Corpus: $photos photos, $megapixels MP, quality 92. Thumbnails 160, copies 800. Best of $reps runs,"
echo "tools interleaved, fresh copy of the folder and empty output (untimed) before each run."
echo
printf '%-40s%12s%16s%14s\n' "" "seconds" "time / ours" "peak MiB"
for t in "${tools[@]}"; do
    printf '%-40s%12s%16s%14s\n' "${label[$t]}" "$(calc '%.2f' "${best[$t]}")" \
        "$(calc '%.2f' "${best[$t]} / ${best[tolvane]}")" "$(calc '%.1f' "${peak[$t]} / 1024")"
done
if ((peers)); then
    fastest=$(for t in llgal lazygal fgallery; do echo "${best[$t]} $t"; done | sort -g | head -n1)
    echo
    echo "Fastest peer: ${fastest#* } ($(calc '%.2f' "${fastest% *}") s): tolvane-gallery is" \
        "$(calc '%.1f' "${fastest% *} / ${best[tolvane]}")x faster (target: 3x)."
fi
echo "tolvane-gallery peak memory: $(calc '%.1f' "${peak[tolvane]} / 1024") MiB (target: 64)."
echo "tolvane-gallery rebuild, nothing changed: $(calc '%.3f' "${best[noop]}") s (target: 0.15);" \
    "one photo added: $(calc '%.3f' "${best[addone]}") s; $files files in the gallery."
