#!/usr/bin/env bash
# Throughput and memory of tolvane-resize next to the decode floor and to peer tools,
# all measured in this one invocation so the ratios compare like with like.
#
#   bash bench/run.sh [--quick] [--whole-only] [--reps N] [--photos N] [--presets "160 320 512 800"]
#                     [--dir DIR] [--build-dir DIR]
#
# Builds what it needs (Release, in build-bench/), makes the corpus once (kept in
# DIR, default ${TMPDIR:-/tmp}/tolvane-bench) and times every tool on fresh copies of
# it: the tools rewrite photos in place, so the folder is restored before each timed
# run, outside the timing. Each figure is the best of N runs, tools interleaved.
# --quick: 8 photos, one run, presets 160 and 800 (a smoke test, not a measurement).
# Last, bench/trash.sh: runs with the originals kept in the trash beside --no-trash.
# The decoder's row paths are also timed against the full decode, one core, CPU time,
# and beside them the whole tolvane-resize process on one core, as CPU time against the
# same full decode (medians of N rounds, interleaved), on photos copied just before the
# run and on photos untouched for a minute. --whole-only: that comparison alone.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/programs.sh"
reps=3
photos=24
presets="160 320 512 800"
dir=${TMPDIR:-/tmp}/tolvane-bench
build=$root/build-bench
whole_only=0
quick=0
while (($#)); do
    case $1 in
    --quick) reps=1 photos=8 presets="160 800" quick=1 ;;
    --whole-only) whole_only=1 ;;
    --reps) reps=$2; shift ;;
    --photos) photos=$2; shift ;;
    --presets) presets=$2; shift ;;
    --dir) dir=$2; shift ;;
    --build-dir) build=$2; shift ;;
    -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done

say() { echo "run.sh: $*" >&2; }
calc() { awk "BEGIN {printf \"$1\", $2}"; } # format expression

# --- tools -------------------------------------------------------------------------
bash "$root/scripts/deps.sh" imagemagick graphicsmagick libvips-tools time util-linux mate-backgrounds lomiri-wallpapers >&2
mogrify=/usr/bin/mogrify identify=/usr/bin/identify gm=/usr/bin/gm vipsthumbnail=/usr/bin/vipsthumbnail
gnutime=/usr/bin/time

say "building (Release) in $build"
mkdir -p "$build"
log=$build/bench-build.log
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVANE_ENGINE_ONLY=ON -DTOLVANE_BUILD_TESTS=OFF \
    >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
targets=(tolvane-resize tolvane-list-bench tolvane-decode-routes)
if cmake --build "$build" --target help 2>/dev/null | grep -q tolvane-decode-floor; then
    targets+=(tolvane-decode-floor)
    floor_build=$build
else # the engine-only tree leaves bench/ out: the floor builds on its own
    floor_build=$build/floor
    cmake -S "$root/bench" -B "$floor_build" -DCMAKE_BUILD_TYPE=Release >>"$log" 2>&1 ||
        { cat "$log" >&2; exit 1; }
    cmake --build "$floor_build" --target tolvane-decode-floor -j"$(nproc)" >>"$log" 2>&1 ||
        { cat "$log" >&2; exit 1; }
fi
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)" >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
resize=$(program "$build" tolvane-resize)
# Runs here use --no-trash: bench/trash.sh measures the trash on its own, and every
# repetition would otherwise leave a copy of the corpus in the desktop's trash.
list_bench=$(program "$build" tolvane-list-bench)
routes=$(program "$build" tolvane-decode-routes)
floor=$(program "$floor_build" tolvane-decode-floor)

# --- corpus ------------------------------------------------------------------------
corpus=$dir/corpus-$photos
bash "$root/bench/make-corpus.sh" "$corpus" "$photos"
work=$dir/work
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

mapfile -t names < <(awk -F'\t' '$1 ~ /^photos\// {sub(/^photos\//, "", $1); print $1}' "$corpus/manifest.tsv")
cores=$(nproc)
megapixels=$(awk -F'\t' '$1 ~ /^photos\// {s += $2 * $3} END {printf "%.1f", s / 1e6}' "$corpus/manifest.tsv")

# The ceiling run splits the corpus into one part per core, balanced by pixels.
mapfile -t part_of < <(awk -F'\t' '$1 ~ /^photos\// {print NR "\t" $2 * $3}' "$corpus/manifest.tsv" |
    sort -t$'\t' -k2,2nr | awk -F'\t' -v k="$cores" '
        { best = 0; for (i = 1; i < k; i++) if (load[i] < load[best]) best = i
          load[best] += $2; part[$1] = best }
        END { for (r in part) print r "\t" part[r] }' | sort -n | cut -f2)

restore() { # the pristine photos into work/all, or into work/part-0 .. part-(cores-1)
    rm -rf "$work"/all "$work"/part-*
    if [[ $1 == all ]]; then
        mkdir "$work/all"
        cp "$corpus"/photos/*.jpg "$work/all/"
    else
        for ((p = 0; p < cores; p++)); do mkdir "$work/part-$p"; done
        for i in "${!names[@]}"; do cp "$corpus/photos/${names[i]}" "$work/part-${part_of[i]}/"; done
    fi
    sync # the copies' writeback must not fall into the timed run
}

# Other processes on the machine (a build, another benchmark) would make the figures
# wrong without telling: each run measures how much of the CPUs went elsewhere.
hz=$(getconf CLK_TCK)
busy_ticks() { awk '/^cpu / {print $2 + $3 + $4 + $7 + $8 + $9}' /proc/stat; } # steal counts too
own_ticks() { awk '{print $14 + $15 + $16 + $17}' "/proc/$1/stat"; } # with waited-for children
others_share() { # busy-ticks-before own-ticks-before pid start end: others' share of the CPUs meanwhile
    awk -v b="$(($(busy_ticks) - $1))" -v o="$(($(own_ticks "$3") - $2))" -v s="$4" -v e="$5" -v hz="$hz" \
        -v c="$cores" 'BEGIN {x = (b - o) / ((e - s) * hz * c); print x < 0 ? 0 : x}'
}

# Expected long side of the first photo after a run, so a tool that silently did
# something else is caught.
check_long_side() { # file expected tool
    local w h
    read -r w h < <($identify -ping -format '%w %h\n' "$1")
    if (((w > h ? w : h) != $2)); then
        say "$3 wrote ${w}x$h into $1, expected a long side of $2"
        exit 1
    fi
}

declare -A best
record() { # key seconds
    if [[ -z ${best[$1]:-} ]] || awk -v a="$2" -v b="${best[$1]}" 'BEGIN {exit !(a < b)}'; then best[$1]=$2; fi
}

run_tool() { # tool preset; prints "seconds share-of-the-CPUs-used-by-others"
    local tool=$1 n=$2 start end status=0 busy0 own0 floor_line=
    case $tool in
    floor) ;;
    ceiling) restore parts ;;
    *) restore all ;;
    esac
    local me=$BASHPID
    busy0=$(busy_ticks) own0=$(own_ticks "$me") start=$EPOCHREALTIME
    case $tool in # stdout is the figure: the tools' own goes away
    floor) floor_line=$(taskset -c 0 "$floor" "$corpus"/photos/*.jpg | awk '$1 == "floor"') || status=$? ;;
    one) taskset -c 0 "$resize" --no-trash --size "$n" --workers 1 "$work/all" || status=$? ;;
    worker1) "$resize" --no-trash --size "$n" --workers 1 "$work/all" || status=$? ;;
    all) "$resize" --no-trash --size "$n" "$work/all" || status=$? ;;
    ceiling)
        local pids=() p
        for ((p = 0; p < cores; p++)); do
            taskset -c "$p" "$resize" --no-trash --size "$n" --workers 1 "$work/part-$p" &
            pids+=($!)
        done
        for p in "${pids[@]}"; do wait "$p" || status=$?; done
        ;;
    mogrify) $mogrify -sample "${n}x$n" -quality 90 -strip "$work"/all/*.jpg || status=$? ;;
    gm) $gm mogrify -sample "${n}x$n" -quality 90 -strip "$work"/all/*.jpg || status=$? ;;
    vips) $vipsthumbnail -s "$n" -o '%s-tn.jpg[Q=90,strip]' "$work"/all/*.jpg || status=$? ;;
    esac >/dev/null 2>"$work/stderr" # a terminal's progress line would cost time and clutter
    end=$EPOCHREALTIME
    local others
    others=$(others_share "$busy0" "$own0" "$me" "$start" "$end")
    if ((status != 0)); then
        say "$tool at $n failed with status $status: $(cat "$work/stderr")"
        exit 1
    fi
    if [[ $tool == floor ]]; then # its own timing: decoding only
        echo "$(awk '{print $4}' <<<"$floor_line") $others"
        return
    fi
    local first=${names[0]}
    case $tool in
    ceiling) check_long_side "$work/part-${part_of[0]}/$first" "$n" "$tool" ;;
    vips) check_long_side "$work/all/${first%.jpg}-tn.jpg" "$n" "$tool" ;;
    *) check_long_side "$work/all/$first" "$n" "$tool" ;;
    esac
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}') $others"
}

# A run during which other processes took more than 10% of the machine is done again,
# up to three times, once the machine is quiet; the worst share among the figures kept
# is reported.
disturbed=0 worst_others=0
patient=1 # until the machine once fails to quiet down: then figures are only marked
wait_quiet() {
    local i b0 b1
    for ((i = 0; patient && i < 30; i++)); do
        b0=$(busy_ticks)
        sleep 1
        b1=$(busy_ticks)
        if (((b1 - b0) * 20 <= hz * cores)); then return 0; fi
    done
    if ((patient)); then say "the machine stays busy: going on without waiting"; fi
    patient=0
}
measure() { # tool preset
    local key=$1-$2 attempt seconds others
    for attempt in 1 2 3; do
        read -r seconds others < <(run_tool "$1" "$2")
        [[ -n $seconds ]] || { say "$key failed"; exit 1; }
        awk -v o="$others" 'BEGIN {exit !(o <= 0.10)}' && break
        ((patient)) || break
        say "$key: other processes took $(awk -v o="$others" 'BEGIN {printf "%.0f%%", 100 * o}') of the CPUs$( ((attempt < 3 && patient)) && echo ", again")"
        if ((attempt < 3)); then wait_quiet; fi
    done
    if awk -v o="$others" 'BEGIN {exit !(o > 0.10)}'; then disturbed=$((disturbed + 1)); fi
    worst_others=$(awk -v a="$others" -v b="$worst_others" 'BEGIN {print (a > b ? a : b)}')
    record "$key" "$seconds"
}

# --- the whole process ---------------------------------------------------------------
# What a user waits for is the process, not the decoder: its CPU time (user + system) on
# one core against the full decode's thread CPU time of the same photos, beside the route
# the decoder takes, all from the same rounds. Photos copied just before the run (as from
# a card) are checked more closely at their commit than photos untouched for a minute.
whole_cpu() { # folder side; prints the process's user + system seconds
    local TIMEFORMAT='%3U %3S' took
    took=$({ time taskset -c 0 "$resize" --no-trash --size "$2" --workers 1 "$1" >/dev/null 2>"$work/stderr"; } 2>&1) ||
        { say "tolvane-resize at $2 failed: $(cat "$work/stderr")"; exit 1; }
    check_long_side "$1/${names[0]}" "$2" tolvane-resize
    awk '{print $1 + $2}' <<<"$took"
}
median() { sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
declare -A whole
whole_table=
measure_whole() {
    local r n aged_at me=$BASHPID busy0 own0 start
    say "timing the whole process on one core: $reps rounds"
    start=$EPOCHREALTIME busy0=$(busy_ticks) own0=$(own_ticks "$me")
    for ((r = 1; r <= reps; r++)); do
        for n in $presets; do
            mkdir "$work/aged-$r-$n"
            cp "$corpus"/photos/*.jpg "$work/aged-$r-$n/"
        done
    done
    sync
    aged_at=$EPOCHREALTIME
    for ((r = 1; r <= reps; r++)); do
        local out
        out=$(taskset -c 0 "$routes" --repeat 1 --only auto --full --routes "$presets" "$corpus"/photos/*.jpg)
        whole[full]+="$(awk '$1 == "full" {print $2}' <<<"$out") "
        for n in $presets; do
            whole[route-$n]+="$(awk -v n="$n" '$1 == "route" && $2 == "auto" && $3 == n {print $4}' <<<"$out") "
            rm -rf "$work/fresh" && mkdir "$work/fresh" && cp "$corpus"/photos/*.jpg "$work/fresh/" && sync
            whole[fresh-$n]+="$(whole_cpu "$work/fresh" "$n") "
            if ((r == 1)); then # the first untouched run waits until its photos are a minute old
                local wait
                wait=$(awk -v a="$aged_at" -v b="$EPOCHREALTIME" 'BEGIN {w = 61 - (b - a); print (w > 0 ? w : 0)}')
                sleep "$wait"
            fi
            whole[aged-$n]+="$(whole_cpu "$work/aged-$r-$n" "$n") "
        done
        say "whole process: round $r of $reps done"
    done
    rm -rf "$work"/aged-* "$work/fresh"
    whole[others]=$(others_share "$busy0" "$own0" "$me" "$start" "$EPOCHREALTIME")
}
print_whole() {
    local full n key
    full=$(tr ' ' '\n' <<<"${whole[full]}" | grep . | median)
    echo "Whole process, one core (taskset -c 0, --workers 1): CPU time (user + system) / the full decode's"
    echo "thread CPU time ($(calc '%.2f' "$full") s), medians of $reps interleaved rounds; the machine's other load"
    echo "took $(calc '%.1f%%' "100 * ${whole[others]}") of its CPUs meanwhile"
    printf '%-44s' ""
    for n in $presets; do printf '%10s' "$n"; done
    echo
    declare -A value
    for n in $presets; do
        value[route-$n]=$(tr ' ' '\n' <<<"${whole[route-$n]}" | grep . | median)
        for key in fresh aged; do
            value[$key-$n]=$(calc '%.4f' "$(tr ' ' '\n' <<<"${whole[$key-$n]}" | grep . | median) / $full")
        done
    done
    printf '%-44s' "decoder route alone (auto)"
    for n in $presets; do printf '%10.3f' "${value[route-$n]}"; done
    echo
    for key in fresh aged; do
        [[ $key == fresh ]] && printf '%-44s' "whole process, photos copied just before" ||
            printf '%-44s' "whole process, photos untouched for a minute"
        for n in $presets; do printf '%10.3f' "${value[$key-$n]}"; done
        echo
        printf '%-44s' "  difference to the route"
        for n in $presets; do printf '%10.3f' "$(calc '%.4f' "${value[$key-$n]} - ${value[route-$n]}")"; done
        echo
    done
}
if ((whole_only)); then
    measure_whole
    echo
    echo "Tolvane, the whole process: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
        "$cores cores"
    echo "Corpus: ${#names[@]} photos, $megapixels MP."
    print_whole
    exit 0
fi

tools=(one worker1 all ceiling mogrify gm vips)
declare -A label=(
    [floor]="decode floor (libjpeg, 1 thread)"
    [one]="tolvane-resize, 1 core"
    [worker1]="tolvane-resize --workers 1"
    [all]="tolvane-resize, all cores"
    [ceiling]="$cores one-core processes (ceiling)"
    [mogrify]="mogrify -sample (ImageMagick)"
    [gm]="gm mogrify -sample"
    [vips]="vipsthumbnail -s (reference)"
)

say "timing ${#names[@]} photos, $megapixels MP, presets $presets, best of $reps"
for ((r = 1; r <= reps; r++)); do
    measure floor all
    for n in $presets; do
        for t in "${tools[@]}"; do
            measure "$t" "$n"
        done
    done
    say "run $r of $reps done"
done

# Each row path of the decoder against the full decode, photo by photo, interleaved:
# CPU time of the one thread, so that others' load on the machine weighs less.
say "timing the decoder's row paths"
route_table=$(taskset -c 0 "$routes" --repeat "$reps" --routes "$presets" "$corpus"/photos/*.jpg |
    grep -vE '^(route [a-z0-9-]+ [0-9]+|full) ')
measure_whole

# --- memory ------------------------------------------------------------------------
# Peak resident set of each tool on one 24-megapixel photo at 800; tolvane-resize also
# on a folder of copies of it, so that every worker holds one at once.
say "measuring peak memory"
declare -A peak
peak_kb() { # key command...
    local key=$1
    shift
    if ! $gnutime -o "$work/peak" -f '%M' "$@" >/dev/null 2>"$work/peak-err"; then
        say "$key failed: $(cat "$work/peak-err")"
        exit 1
    fi
    peak[$key]=$(tail -n1 "$work/peak")
}
mem=$work/mem
fresh() { rm -rf "$mem" && mkdir -p "$mem" && cp "$photo" "$mem/photo.jpg"; }
copies=$((2 * cores))
for kind in baseline progressive; do
    photo=$corpus/memory/$kind-24mp.jpg
    fresh; peak_kb "$kind-floor" taskset -c 0 "$floor" "$mem/photo.jpg"
    fresh; peak_kb "$kind-one" "$resize" --no-trash --size 800 "$mem"
    rm -rf "$mem"; mkdir -p "$mem"
    for ((c = 1; c <= copies; c++)); do cp "$photo" "$mem/photo-$c.jpg"; done
    peak_kb "$kind-all" "$resize" --no-trash --size 800 "$mem"
    fresh; peak_kb "$kind-mogrify" $mogrify -sample 800x800 -quality 90 -strip "$mem/photo.jpg"
    fresh; peak_kb "$kind-gm" $gm mogrify -sample 800x800 -quality 90 -strip "$mem/photo.jpg"
    fresh; peak_kb "$kind-vips" $vipsthumbnail -s 800 -o '%s-tn.jpg[Q=90,strip]' "$mem/photo.jpg"
done
read -r mem_w mem_h < <(awk -F'\t' '$1 == "memory/baseline-24mp.jpg" {print $2, $3}' "$corpus/manifest.tsv")

# --- report ------------------------------------------------------------------------
version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "?"; }
samplings=$(awk -F'\t' '$1 ~ /^photos\// {split($4, f, ","); s = f[1] == "2x2" ? "4:2:0" : f[1] == "2x1" ? "4:2:2" : f[1] == "1x1" ? "4:4:4" : f[1]; c[s]++}
    END {for (k in c) printf "%s%s x%d", (n++ ? ", " : ""), k, c[k]}' "$corpus/manifest.tsv")
range=$(awk -F'\t' '$1 ~ /^photos\// {m = $2 * $3 / 1e6; if (!lo || m < lo) lo = m; if (m > hi) hi = m}
    END {printf "%.1f to %.1f MP", lo, hi}' "$corpus/manifest.tsv")
floor_s=${best[floor-all]}

echo
echo "Tolvane benchmark: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $cores cores"
echo "libjpeg-turbo $(version libjpeg62-turbo), ImageMagick $(version imagemagick-6.q16),"\
    "GraphicsMagick $(version graphicsmagick), libvips $(version libvips-tools)"
echo "Corpus: ${#names[@]} photos, $megapixels MP ($range; $samplings), quality 92, baseline."
echo "Best of $reps runs, tools interleaved, folder restored (untimed) before each run."
echo "Floor: full-size decode (JDCT_FLOAT, fancy upsampling, block smoothing, RGB) of every photo from"
echo "memory, rows discarded, one thread. '1 core': taskset -c 0 --workers 1. Peers: default threads."
echo
printf '%-36s' "MP/s (time / floor time)"
for n in $presets; do printf '%16s' "long side $n"; done
echo
printf '%-36s' "${label[floor]}"
for n in $presets; do printf '%16s' "$(calc '%.1f (1.00)' "$megapixels / $floor_s")"; done
echo
for t in "${tools[@]}"; do
    printf '%-36s' "${label[$t]}"
    for n in $presets; do
        printf '%16s' "$(calc '%.1f (%.2f)' "$megapixels / ${best[$t-$n]}, ${best[$t-$n]} / $floor_s")"
    done
    echo
done
echo
ratio_row() { # label numerator-key denominator-key (times, so the ratio is of throughputs)
    printf '%-36s' "$1"
    for n in $presets; do printf '%16s' "$(calc '%.2f' "${best[$2-$n]} / ${best[$3-$n]}")"; done
    echo
}
echo "Decoder row paths, one core (taskset -c 0), $route_table" | sed '2,$s/^/  /'
echo
print_whole | sed '2,$s/^/  /'
echo
ratio_row "all cores / ${cores}-process ceiling" ceiling all
ratio_row "all cores / mogrify" mogrify all
ratio_row "all cores / gm mogrify" gm all
ratio_row "all cores / vipsthumbnail" vips all
echo
printf '%-36s' "Run, seconds: 1 worker | all"
for n in $presets; do printf '%16s' "$(calc '%.2f | %.2f' "${best[worker1-$n]}, ${best[all-$n]}")"; done
echo
ratio_row "  speed-up with all workers" worker1 all
if ((disturbed)); then
    echo "WARNING: $disturbed figures come from runs during which other processes took more than 10% of the CPUs."
fi
echo "Other processes' share of the CPUs during the kept runs: at most $(calc '%.1f%%' "100 * $worst_others")."

frame_mib=$(calc '%.1f' "$mem_w * $mem_h * 3 / 1048576")
echo
echo "Peak resident memory at 800, MiB (/ one decoded frame, ${mem_w}x${mem_h}x3 = $frame_mib MiB)"
printf '%-44s%20s%20s\n' "" "24 MP baseline" "24 MP progressive"
declare -A mlabel=(
    [floor]="decode floor"
    [one]="tolvane-resize, one photo"
    [all]="tolvane-resize, $copies copies (all workers)"
    [mogrify]="mogrify -sample"
    [gm]="gm mogrify -sample"
    [vips]="vipsthumbnail -s"
)
for t in floor one all mogrify gm vips; do
    printf '%-44s' "${mlabel[$t]}"
    for kind in baseline progressive; do
        printf '%20s' "$(calc '%.1f (%.2f)' "${peak[$kind-$t]} / 1024, ${peak[$kind-$t]} / 1024 / $frame_mib")"
    done
    echo
done

echo
echo "Listing a folder (what the window does when a photo there is picked):"
"$list_bench" --files 10000 --repeat 5 | sed 's/^/  /'

# What keeping the originals in the trash costs, beside --no-trash.
if ((quick)); then small_args=(--small 100); else small_args=(); fi
bash "$root/bench/trash.sh" --reps "$reps" --dir "$dir" --resize "$resize" "${small_args[@]}"
