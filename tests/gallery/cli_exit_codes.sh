#!/usr/bin/env bash
# tolvane-gallery's exit codes and messages: 0 built, 1 a photo left out or the output failed, with
# "PATH: message", 2 bad arguments.
#
#   bash cli_exit_codes.sh TOLVANE_GALLERY PICTURE
set -u
gallery=$1 picture=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/photos" "$root/foreign"
cp "$picture" "$root/photos/a.jpg"
echo mine >"$root/foreign/notes.txt"
failed=0

expect() { # status stderr-pattern args...
    local want=$1 pattern=$2 status
    shift 2
    "$gallery" "$@" >/dev/null 2>"$root/err"
    status=$?
    if ((status != want)) || { [[ -n $pattern ]] && ! grep -q -- "$pattern" "$root/err"; } ||
        { [[ -z $pattern ]] && [[ -s $root/err ]]; }; then
        echo "FAIL: tolvane-gallery $* exited $status, wanted $want with '$pattern'; stderr: $(cat "$root/err")"
        failed=$((failed + 1))
    fi
}

expect 0 "" "$root/photos" "$root/out"
expect 0 "" --thumb 320 --size 512 --interval 0.5 --title "題名" "$root/photos" "$root/out"
expect 0 "" --sort date "$root/photos" "$root/out"
expect 2 "sort must be" --sort size "$root/photos" "$root/out"
expect 2 "originals must be" --originals move "$root/photos" "$root/out"
expect 2 "sizes must be" --size 100 "$root/photos" "$root/out"
expect 2 "interval must be" --interval 0 "$root/photos" "$root/out"
expect 2 "unknown option" --bogus "$root/photos" "$root/out"
expect 2 "expected" "$root/photos"
expect 2 "no such photo folder" "$root/missing" "$root/out"
expect 1 "^$root/foreign: " "$root/photos" "$root/foreign"
printf 'not a photo' >"$root/photos/b.jpg"
expect 1 "^$root/photos/b.jpg: JPEG " "$root/photos" "$root/out"
grep -q 'thumbs/a.jpg' "$root/out/index.html" && ! grep -q 'thumbs/b.jpg' "$root/out/index.html" ||
    { echo "FAIL: the gallery is not made of the photos that read"; failed=$((failed + 1)); }
rm "$root/photos/b.jpg"
expect 1 "^$root/photos/inside: " "$root/photos" "$root/photos/inside"
"$gallery" --help | grep -q "使い方" && "$gallery" --help | grep -q "Usage" ||
    { echo "FAIL: --help is not in Japanese and English"; failed=$((failed + 1)); }
[[ -z $(ls "$root/foreign" | grep -v notes.txt) && ! -e $root/photos/inside ]] ||
    { echo "FAIL: a refused folder was written"; failed=$((failed + 1)); }

echo "$((16 - failed)) passed, $failed failed"
((failed == 0))
