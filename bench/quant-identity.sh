#!/usr/bin/env bash
# The colour reductions' output, byte for byte: every method at every count it fills, on photos,
# a crop, transparent and semi-transparent images and a grey one. Prints one "sha256  case" line
# per case; keep the output of a tree you trust and compare after a change:
#   bench/quant-identity.sh [BUILD_DIR] > before.txt; ...; bench/quant-identity.sh [BUILD_DIR] | diff before.txt -
# ZERIMO_NO_AVX2=1 in the environment checks the generic paths the same way; ONLY=REGEX keeps the
# cases whose "image method colours" matches.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build}/bin/zerimo-cli
kodak=../shared/corpus/kodak
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert "$kodak/01.png" -crop 256x192+300+200 +repage "$tmp/crop.png"
convert "$kodak/23.png" -colorspace Gray -type TrueColor "$tmp/grey.png"
# Half the pixels clear, a quarter half-covered, with the photo's colours under them.
convert "$kodak/05.png" -resize 384x256 \( -size 384x256 gradient: -fx 'i<192?0:(j<128?0.5:1)' \) \
  -alpha off -compose copy_opacity -composite "$tmp/alpha.png"
convert "$kodak/05.png" -resize 384x256 \( -size 384x256 xc:white -fill black -draw 'circle 192,128 192,40' \) \
  -alpha off -compose copy_opacity -composite "$tmp/holes.png"

inputs=("$kodak/01.png" "$kodak/23.png" "$tmp/crop.png" "$tmp/grey.png" "$tmp/alpha.png" "$tmp/holes.png"
        tests/data/png/basn3p02.png tests/data/png/tbrn2c08.png)
for f in "${inputs[@]}"; do
  name=$(basename "$f" .png)
  for job in "pnn 2" "pnn 16" "pnn 256" "pnn 65536" "pnnlab 16" "pnnlab 256" "pnnlab 65536" \
             "otsu 2" "scq 16" "scq 256" "eaq 16" "auto 2" "auto 16" "auto 256" "auto 65536"; do
    set -- $job
    # The slow spatial ones only on the small images.
    case "$1 $name" in scq\ 01|scq\ 23|eaq\ 01|eaq\ 23|eaq\ grey) continue ;; esac
    [[ "$name $1 $2" =~ ${ONLY:-.} ]] || continue
    out="$tmp/out.png"
    [ "$2" = 65536 ] && out="$tmp/out.bmp"
    if "$cli" quantize "$f" "$out" --colors "$2" --method "$1" 2>/dev/null; then
      printf '%s  %s %s %s\n' "$(sha256sum < "$out" | cut -c1-16)" "$name" "$1" "$2"
    else
      printf '%-16s  %s %s %s\n' failed "$name" "$1" "$2"
    fi
  done
done
