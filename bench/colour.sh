#!/usr/bin/env bash
# What converting embedded colour profiles costs: tolvane-resize over the benchmark
# corpus as it is (untagged) and over a copy of it in which every photo carries a
# Display P3 profile (same coded data), timed side by side in this one invocation;
# then the time and peak memory of photos carrying crafted profiles (ones that would
# wipe, stall or swell a run if applied as they claim) beside the same photos untagged.
#
#   bash bench/colour.sh [--reps N] [--photos N] [--presets "160 800"] [--dir DIR] [--build-dir DIR]
#                        [--crafted-only]
#
# Each figure is the best of N runs (default 5), the folders interleaved and restored
# (untimed) before each run; the corpus on one core (taskset -c 0, --workers 1) and
# all cores, the crafted profiles on all cores at 800.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/programs.sh"
reps=5
photos=24
presets="160 800"
dir=${TMPDIR:-/tmp}/tolvane-bench
build=$root/build-bench
crafted_only=false
while (($#)); do
    case $1 in
    --reps) reps=$2; shift ;;
    --photos) photos=$2; shift ;;
    --presets) presets=$2; shift ;;
    --dir) dir=$2; shift ;;
    --build-dir) build=$2; shift ;;
    --crafted-only) crafted_only=true ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
cmake --build "$build" --target tolvane-resize tolvane-retag tolvane-profile-photos -j"$(nproc)" >>"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
resize=$(program "$build" tolvane-resize)
# Runs here use --no-trash: bench/trash.sh measures the trash on its own, and every
# repetition would otherwise leave a copy of the corpus in the desktop's trash.
retag=$(program "$build" tolvane-retag)
profile_photos=$(program "$build" tolvane-profile-photos)
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-colour.XXXXXX")
trap 'rm -rf "$work"' EXIT

declare -A best
keep() { # key seconds
    if [[ -z ${best[$1]:-} ]] || awk -v a="$2" -v b="${best[$1]}" 'BEGIN {exit !(a < b)}'; then best[$1]=$2; fi
}

# --- crafted profiles ------------------------------------------------------------------
crafted() {
    say "making the photos with crafted profiles"
    "$profile_photos" "$work/crafted" >"$work/crafted.tsv"
    declare -A peak status
    run_crafted() { # case; prints "wall peak-KiB exit-status"
        rm -rf "$work/run" && cp -r "$work/crafted/$1" "$work/run" && sync
        /usr/bin/time -o "$work/time" -f '%e %M %x' "$resize" --no-trash --size 800 "$work/run" >/dev/null 2>&1 || true
        tail -n1 "$work/time"
    }
    for ((r = 1; r <= reps; r++)); do
        while IFS=$'\t' read -r name _ _; do
            read -r wall kib code < <(run_crafted "$name")
            keep "crafted-$name" "$wall"
            if [[ -z ${peak[$name]:-} ]] || ((kib > peak[$name])); then peak[$name]=$kib; fi
            status[$name]=$code
            if ((r == 1)) && [[ $(ls "$work/run" | wc -l) == 1 ]]; then
                mkdir -p "$work/out/$name" && cp "$work/run"/*.jpg "$work/out/$name/"
            fi
        done <"$work/crafted.tsv"
        say "crafted profiles: run $r of $reps done"
    done

    echo
    echo "Crafted colour profiles: tolvane-resize --size 800, all cores; seconds (best of $reps) and peak memory"
    printf '%-62s%9s%8s%10s%8s%6s  %s\n' "photos" "seconds" "ratio" "peak MiB" "ratio" "exit" "written"
    while IFS=$'\t' read -r name against what; do
        local written=-
        if [[ -d $work/out/$name && -d $work/out/$against && $name != "$against" ]]; then
            written=converted
            cmp -s "$work/out/$name/p00.jpg" "$work/out/$against/p00.jpg" && written="as untagged"
        fi
        printf '%-62s%9.3f%8.2f%10.1f%8.2f%6s  %s\n' "$what" "${best[crafted-$name]}" \
            "$(awk -v a="${best[crafted-$name]}" -v b="${best[crafted-$against]}" 'BEGIN {print a / b}')" \
            "$(awk -v k="${peak[$name]}" 'BEGIN {print k / 1024}')" \
            "$(awk -v a="${peak[$name]}" -v b="${peak[$against]}" 'BEGIN {print a / b}')" \
            "${status[$name]}" "$written"
    done <"$work/crafted.tsv"
    echo "ratio: over the same photos untagged; goal: exit 0, at most a second or two and a few tens of MiB more."
}

if $crafted_only; then
    crafted
    exit 0
fi

corpus=$dir/corpus-$photos
bash "$root/bench/make-corpus.sh" "$corpus" "$photos"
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
    /usr/bin/time -o "$work/time" -f '%e %U %S' "${pin[@]}" "$resize" --no-trash --size "$2" "${workers[@]}" "$work/run" >/dev/null
    awk '{print $1, $2 + $3}' "$work/time"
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
"$resize" --no-trash --size 800 "$work/a" >/dev/null && "$resize" --no-trash --size 800 "$work/b" >/dev/null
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
crafted
