#!/usr/bin/env bash
# The gallery builder next to the resize at the copy size, to an earlier build of
# itself and to three Debian gallery generators, on the same folder, all measured in
# this one invocation.
#
#   bash bench/gallery.sh [--reps N] [--photos N] [--dir DIR] [--build-dir DIR] [--no-peers]
#                         [--baseline REF | --no-baseline]
#
# Each tool builds thumbnails (160) and view copies (800) with pages from a fresh copy
# of the corpus into a fresh output folder; each figure is the best of N runs (default 2),
# tools interleaved. tolvane-gallery also writes the 2x images (320 and 1600) and reads
# each photo's caption and time; the baseline is tolvane-gallery built from the git
# revision REF (default: the last one without captions and 2x images), which makes
# only the 1x images; it is compared by CPU time (user + system), which other work on a
# shared machine moves less than the time on the clock. Then: tolvane-gallery's rebuild with nothing changed, its rebuild
# after one photo was added, and the peak resident memory of each tool's run (the
# largest process of the run, as GNU time reports it). The same photos are also built
# spread over a tree of albums two levels deep (a fifth at the top, the rest in four
# albums and a sub-album of each), full and with nothing changed, beside the flat folder.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/programs.sh"
reps=2
photos=24
dir=${TMPDIR:-/tmp}/tolvane-bench
build=$root/build-bench
peers=1
baseline_ref=5828d48 # the last revision whose gallery had no captions or 2x images
while (($#)); do
    case $1 in
    --reps) reps=$2; shift ;;
    --photos) photos=$2; shift ;;
    --dir) dir=$2; shift ;;
    --build-dir) build=$2; shift ;;
    --no-peers) peers=0 ;;
    --baseline) baseline_ref=$2; shift ;;
    --no-baseline) baseline_ref= ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
gallery=$(program "$build" tolvane-gallery)
resize=$(program "$build" tolvane-resize)
# Runs here use --no-trash: bench/trash.sh measures the trash on its own, and every
# repetition would otherwise leave a copy of the corpus in the desktop's trash.

# The baseline from its own sources, built the same way.
baseline=
if [[ -n $baseline_ref ]]; then
    if git -C "$root" cat-file -e "$baseline_ref^{commit}" 2>/dev/null; then
        base_src=$build/baseline-src base_build=$build/baseline-build
        say "building the baseline $baseline_ref in $base_build"
        rm -rf "$base_src" && mkdir -p "$base_src"
        git -C "$root" archive "$baseline_ref" | tar -x -C "$base_src"
        { cmake -S "$base_src" -B "$base_build" -DCMAKE_BUILD_TYPE=Release -DTOLVANE_ENGINE_ONLY=ON \
            -DTOLVANE_BUILD_TESTS=OFF && cmake --build "$base_build" --target tolvane-gallery -j"$(nproc)"; } \
            >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
        baseline=$(find "$base_build" -name tolvane-gallery -type f -perm -u+x | head -n1)
    else
        say "no revision $baseline_ref here: no baseline"
    fi
fi

corpus=$dir/corpus-$photos
bash "$root/bench/make-corpus.sh" "$corpus" "$photos"
work=$dir/gallery-work
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
megapixels=$(awk -F'\t' '$1 ~ /^photos\// {s += $2 * $3} END {printf "%.1f", s / 1e6}' "$corpus/manifest.tsv")
cores=$(nproc)

fresh() { # [tree]: the pristine photos in work/src, flat or in albums; an empty work/out
    rm -rf "$work/src" "$work/out"
    mkdir -p "$work/src"
    if [[ ${1:-} == tree ]]; then
        local i=0 photo folder
        for photo in "$corpus"/photos/*.jpg; do
            if ((i % 5 == 0)); then
                folder=$work/src
            elif ((i / 5 % 2 == 0)); then
                folder=$work/src/album$((i % 4))
            else
                folder=$work/src/album$((i % 4))/sub
            fi
            mkdir -p "$folder"
            cp "$photo" "$folder/"
            i=$((i + 1))
        done
    else
        cp "$corpus"/photos/*.jpg "$work/src/"
    fi
    sync
}

# Each tool's command, run from a fresh folder; stdout and stderr go to a log.
run() { # tool [wrapper...]
    local tool=$1
    shift
    case $tool in
    tolvane | tree) "$@" "$gallery" "$work/src" "$work/out" ;;
    baseline) "$@" "$baseline" "$work/src" "$work/out" ;;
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
declare -A cpu
record_cpu() { # key seconds: the least CPU time (user + system) of the runs
    if [[ -z ${cpu[$1]:-} ]] || awk -v a="$2" -v b="${cpu[$1]}" 'BEGIN {exit !(a < b)}'; then cpu[$1]=$2; fi
}
timed() { # key tool: one timed run from a fresh folder
    fresh "$2"
    local start=$EPOCHREALTIME
    run "$2" "$gnutime" -o "$work/cpu" -f '%U %S'
    record "$1" "$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {print b - a}')"
    record_cpu "$1" "$(awk '{s = $1 + $2} END {print s}' "$work/cpu")"
}

tools=(tolvane tree)
[[ -n $baseline ]] && tools+=(baseline)
tools+=(resize)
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

    fresh tree
    run tree
    start=$EPOCHREALTIME
    run tree
    record noop_tree "$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {print b - a}')"
    say "run $r of $reps done"
done

say "measuring peak memory"
for t in "${tools[@]}"; do
    fresh "$t"
    run "$t" "$gnutime" -o "$work/peak" -f '%M'
    peak[$t]=$(tail -n1 "$work/peak")
    [[ $t == tolvane ]] && files=$(find "$work/out" -type f | wc -l)
    [[ $t == tree ]] && albums=$(find "$work/out" -name index.html | wc -l)
done

version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "?"; }
calc() { awk "BEGIN {printf \"$1\", $2}"; }
declare -A label=(
    [tolvane]="tolvane-gallery (1x and 2x, pages)"
    [tree]="  the same, photos in a tree of albums"
    [baseline]="tolvane-gallery at $baseline_ref (1x only)"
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
printf '%-44s%12s%16s%14s%14s\n' "" "seconds" "time / ours" "CPU seconds" "peak MiB"
for t in "${tools[@]}"; do
    printf '%-44s%12s%16s%14s%14s\n' "${label[$t]}" "$(calc '%.2f' "${best[$t]}")" \
        "$(calc '%.2f' "${best[$t]} / ${best[tolvane]}")" "$(calc '%.2f' "${cpu[$t]}")" \
        "$(calc '%.1f' "${peak[$t]} / 1024")"
done
if [[ -n $baseline ]]; then
    echo
    echo "tolvane-gallery against its baseline: $(calc '%.2f' "${cpu[tolvane]} / ${cpu[baseline]}")x the CPU time" \
        "(target: at most 1.3x), $(calc '%.2f' "${best[tolvane]} / ${best[baseline]}")x the time," \
        "$(calc '%.2f' "${peak[tolvane]} / ${peak[baseline]}")x the peak memory."
fi
if ((peers)); then
    fastest=$(for t in llgal lazygal fgallery; do echo "${best[$t]} $t"; done | sort -g | head -n1)
    echo
    echo "Fastest peer: ${fastest#* } ($(calc '%.2f' "${fastest% *}") s): tolvane-gallery is" \
        "$(calc '%.1f' "${fastest% *} / ${best[tolvane]}")x faster (target: 3x)."
fi
echo "tolvane-gallery peak memory: $(calc '%.1f' "${peak[tolvane]} / 1024") MiB (target: 64)."
echo "tolvane-gallery rebuild, nothing changed: $(calc '%.3f' "${best[noop]}") s (target: 0.15);" \
    "one photo added: $(calc '%.3f' "${best[addone]}") s; $files files in the gallery."
echo "The photos in a tree ($albums index pages, albums included): the full build" \
    "$(calc '%.2f' "${best[tree]} / ${best[tolvane]}")x the flat folder's time," \
    "$(calc '%.2f' "${cpu[tree]} / ${cpu[tolvane]}")x its CPU time; nothing changed:" \
    "$(calc '%.3f' "${best[noop_tree]}") s, $(calc '%.2f' "${best[noop_tree]} / ${best[noop]}")x the flat folder's."
