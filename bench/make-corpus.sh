#!/usr/bin/env bash
# Builds the benchmark corpus: camera-sized JPEGs (12 to 26 megapixels, quality 92,
# 4:2:0 mostly, some 4:2:2 and 4:4:4) made from the photos of Debian's wallpaper
# packages, plus one 24-megapixel baseline and one 24-megapixel progressive photo for
# the memory figures. Only copies are written, into OUT; installed files stay as they are.
#
#   bash bench/make-corpus.sh OUT [COUNT]      (COUNT photos, default 24)
#
# Layout: OUT/photos/*.jpg, OUT/memory/{baseline,progressive}-24mp.jpg,
# OUT/manifest.tsv (name width height sampling bytes). A finished corpus is marked by
# OUT/complete holding the recipe version and count, so a second call returns at once.
set -euo pipefail

out=${1:?usage: make-corpus.sh OUT [COUNT]}
count=${2:-24}
recipe=1
convert=/usr/bin/convert # the real ImageMagick, not a stand-in that may come first in PATH

if [[ -f $out/complete && $(cat "$out/complete") == "$recipe $count" ]]; then
    exit 0
fi

need=()
for p in mate-backgrounds lomiri-wallpapers imagemagick; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]})); then
    if ((EUID != 0)); then
        echo "make-corpus.sh: needs the Debian packages ${need[*]}; run as root or install them" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# Photographs only (the packages also hold drawn patterns, as PNG), one size of each
# picture, the most detailed first; ties by name, so every machine builds the same corpus.
mapfile -t packages < <(dpkg-query -W -f='${Package} ${Status}\n' 'mate-backgrounds' 'lomiri-wallpapers*' 2>/dev/null |
    awk '/install ok installed/ {print $1}')
mapfile -t sources < <(
    dpkg -L "${packages[@]}" | grep -iE '\.jpe?g$' | grep -vE '/Elephants(_3840x2160)?\.jpg$' | sort -u |
        while read -r f; do
            [[ -f $f ]] && printf '%s\t%s\n' "$($convert -ping "$f" -format '%w %h' info: | awk '{print $1 * $2}')" "$f"
        done | awk -F'\t' '{n = split($2, p, "/"); print $1 "\t" p[n] "\t" $2}' | sort -t$'\t' -k1,1nr -k2,2 |
        awk -F'\t' '!seen[$2]++ {print $3}'
)
if ((${#sources[@]} < count + 2)); then
    echo "make-corpus.sh: found ${#sources[@]} source photos, need $((count + 2))" >&2
    exit 1
fi

rm -rf "$out"
mkdir -p "$out/photos" "$out/memory"

# Camera sizes, landscape; a portrait source gets the size turned. 12.0 to 26.0 MP.
sizes=(4000x3000 6000x4000 4608x3456 5184x3456 4240x2832 6240x4160 5472x3648 4896x3264)
# Mostly 4:2:0 as cameras write, some 4:2:2, one in eight 4:4:4.
samplings=(2x2 2x1 2x2 2x2 1x1 2x2 2x1 2x2)

jobs=()
for ((i = 0; i < count + 2; i++)); do
    src=${sources[i]}
    read -r sw sh < <($convert -ping "$src" -format '%w %h\n' info:)
    if ((i < count)); then
        size=${sizes[i % ${#sizes[@]}]}
        sampling=${samplings[i % ${#samplings[@]}]}
        interlace=None
        base=$(basename "${src%.*}" | tr 'A-Z' 'a-z' | tr -c 'a-z0-9\n' '-' | cut -c1-24)
        dest=$out/photos/$(printf '%02d' $((i + 1)))-$base.jpg
    else
        size=6000x4000
        sampling=2x2
        if ((i == count)); then interlace=None; dest=$out/memory/baseline-24mp.jpg
        else interlace=JPEG; dest=$out/memory/progressive-24mp.jpg; fi
    fi
    w=${size%x*} h=${size#*x}
    ((sh > sw)) && size=${h}x$w
    jobs+=("$src|$size|$sampling|$interlace|$dest|$i")
done

# Enlarged to cover the size, then cut to it. Faint grain with a fixed seed stands in
# for a sensor's noise: an enlarged picture alone is far smoother than a photo and
# would code (and so decode) much cheaper than a real one of its size.
make_one() {
    IFS='|' read -r src size sampling interlace dest seed <<<"$1"
    MAGICK_THREAD_LIMIT=1 $convert "$src" -resize "${size}^" -gravity center -extent "$size" +repage \
        -seed $((seed + 1)) -attenuate 0.3 +noise Gaussian \
        -sampling-factor "$sampling,1x1,1x1" -interlace "$interlace" -quality 92 -strip "$dest"
}
export -f make_one
export convert
echo "make-corpus.sh: writing $((count + 2)) photos into $out ..." >&2
printf '%s\n' "${jobs[@]}" | xargs -d '\n' -P "$(nproc)" -I{} bash -c 'make_one "$1"' _ {}

for f in "$out"/photos/*.jpg "$out"/memory/*.jpg; do
    read -r w h sampling < <($convert -ping "$f" -format '%w %h %[jpeg:sampling-factor]\n' info:)
    printf '%s\t%s\t%s\t%s\t%s\n' "${f#"$out"/}" "$w" "$h" "$sampling" "$(stat -c %s "$f")"
done >"$out/manifest.tsv"
echo "$recipe $count" >"$out/complete"
