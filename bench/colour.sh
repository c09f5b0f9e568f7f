#!/usr/bin/env bash
# What converting embedded colour profiles costs: tolvane-resize over the benchmark
# corpus as it is (untagged) and over a copy of it in which every photo carries a
# Display P3 profile (same coded data), timed side by side in this one invocation.
#
#   bash bench/colour.sh [--reps N] [--photos N] [--presets "160 800"] [--dir DIR] [--build-dir DIR]
#
# Each figure is the best of N runs (default 5), the two folders interleaved and
# restored (untimed) before each run; one core (taskset -c 0, --workers 1) and all cores.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
reps=5
photos=24
presets="160 800"
dir=${TMPDIR:-/tmp}/tolvane-bench
build=$root/build-bench
while (($#)); do
    case $1 in
    --reps) reps=$2; shift ;;
    --photos) photos=$2; shift ;;
    --presets) presets=$2; shift ;;
    --dir) dir=$2; shift ;;
    --build-dir) build=$2; shift ;;
    -h | --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "colour.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done
say() { echo "colour.sh: $*" >&2; }

say "building (Release) in $build"
mkdir -p "$build"
log=$build/bench-build.log
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVANE_ENGINE_ONLY=ON -DTOLVANE_BUILD_TESTS=OFF \
    >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
cmake --build "$build" --target tolvane-resize tolvane-retag -j"$(nproc)" >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
resize=$(find "$build" -name tolvane-resize -type f -perm -u+x | head -n1)
retag=$(find "$build" -name tolvane-retag -type f -perm -u+x | head -n1)

corpus=$dir/corpus-$photos
bash "$root/bench/make-corpus.sh" "$corpus" "$photos"
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-colour.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/p3"
"$retag" "$work/p3" "$corpus"/photos/*.jpg
megapixels=$(awk -F'\t' '$1 ~ /^photos\// {s += $2 * $3} END {printf "%.1f", s / 1e6}' "$corpus/manifest.tsv")

# Wall time depends on what else the machine does; CPU time (user + system) much less,
# so both are kept.
run() { # untagged|p3 preset one|all; prints "wall cpu" seconds
    local source=$corpus/photos
    [[ $1 == p3 ]] && source=$work/p3
    rm -rf "$work/run" && mkdir "$work/run" && cp "$source"/*.jpg "$work/run/" && sync
    local pin=()
    local workers=()
    [[ $3 == one ]] && pin=(taskset -c 0) && workers=(--workers 1)
    /usr/bin/time -o "$work/time" -f '%e %U %S' "${pin[@]}" "$resize" --size "$2" "${workers[@]}" "$work/run" >/dev/null
    awk '{print $1, $2 + $3}' "$work/time"
}

declare -A best
keep() { # key seconds
    if [[ -z ${best[$1]:-} ]] || awk -v a="$2" -v b="${best[$1]}" 'BEGIN {exit !(a < b)}'; then best[$1]=$2; fi
}
say "timing ${photos} photos ($megapixels MP), untagged and Display P3, presets $presets, best of $reps"
for ((r = 1; r <= reps; r++)); do
    for n in $presets; do
        for cores in one all; do
            for kind in untagged p3; do
                read -r wall cpu < <(run "$kind" "$n" "$cores")
                keep "$kind-$n-$cores-wall" "$wall"
                keep "$kind-$n-$cores-cpu" "$cpu"
            done
        done
    done
    say "run $r of $reps done"
done

# The conversion must have happened: the same photo comes out different.
first=$(basename "$(ls "$corpus"/photos/*.jpg | head -n1)")
rm -rf "$work/a" "$work/b" && mkdir "$work/a" "$work/b"
cp "$corpus/photos/$first" "$work/a/" && cp "$work/p3/$first" "$work/b/"
"$resize" --size 800 "$work/a" >/dev/null && "$resize" --size 800 "$work/b" >/dev/null
if cmp -s "$work/a/$first" "$work/b/$first"; then
    say "the Display P3 copy came out like the untagged photo: nothing was converted"
    exit 1
fi

echo
echo "Colour conversion cost: $photos photos, $megapixels MP, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
printf '%-28s%12s%12s%10s%12s%12s%10s\n' "seconds (best of $reps)" "wall" "P3 wall" "ratio" "CPU" "P3 CPU" "ratio"
for n in $presets; do
    for cores in one all; do
        u=untagged-$n-$cores p=p3-$n-$cores
        printf '%-28s%12.3f%12.3f%10.3f%12.3f%12.3f%10.3f\n' \
            "long side $n, $([[ $cores == one ]] && echo "1 core" || echo "all cores")" \
            "${best[$u-wall]}" "${best[$p-wall]}" "$(awk -v a="${best[$p-wall]}" -v b="${best[$u-wall]}" 'BEGIN {print a / b}')" \
            "${best[$u-cpu]}" "${best[$p-cpu]}" "$(awk -v a="${best[$p-cpu]}" -v b="${best[$u-cpu]}" 'BEGIN {print a / b}')"
    done
done
echo "ratio: Display P3 over untagged, the same coded data; at most 1.05 is the goal."
