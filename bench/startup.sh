#!/usr/bin/env bash
# How long the window program takes from being started to its window being on the
# screen, on a virtual X server: the time from exec until the main window is mapped.
#
#   bash bench/startup.sh [--runs N] [--build-dir DIR]
#
# Builds the program (Release, in build-bench-app/), starts it N times (default 10)
# and prints every time, the median and the worst. The first run may include reading
# the program and Qt from disk.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
runs=10
build=$root/build-bench-app
while (($#)); do
    case $1 in
    --runs) runs=$2; shift ;;
    --build-dir) build=$2; shift ;;
    -h | --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "startup.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done
say() { echo "startup.sh: $*" >&2; }

bash "$root/scripts/deps.sh" xvfb x11-utils >&2

say "building (Release) in $build"
mkdir -p "$build"
log=$build/startup-build.log
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_TESTS=OFF >"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
cmake --build "$build" --target tolvane -j"$(nproc)" >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
program=$build/app/tolvane

exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
read -r display <&3
xvfb=$!
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=:$display XDG_RUNTIME_DIR=$work
unset QT_QPA_PLATFORM

# The program's main window: class "tolvane", and mapped.
shown() {
    local id
    for id in $(xwininfo -root -tree 2>/dev/null | awk '/\("tolvane" "Tolvane"\)/ {print $1}'); do
        xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && return 0
    done
    return 1
}

times=()
for ((r = 1; r <= runs; r++)); do
    start=$EPOCHREALTIME
    "$program" 2>/dev/null &
    pid=$!
    until shown; do
        if ! kill -0 "$pid" 2>/dev/null; then say "the program ended before showing its window"; exit 1; fi
        if awk -v s="$start" -v n="$EPOCHREALTIME" 'BEGIN {exit !(n - s > 10)}'; then say "no window after 10 s"; exit 1; fi
    done
    end=$EPOCHREALTIME
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.3f", e - s}')")
done

echo "Window start-up, seconds from exec to the main window mapped ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), Xvfb):"
echo "  runs: ${times[*]}"
printf '%s\n' "${times[@]}" | sort -n | awk '{t[NR] = $1} END {printf "  median %.3f s, worst %.3f s of %d runs\n", t[int((NR + 1) / 2)], t[NR], NR}'
