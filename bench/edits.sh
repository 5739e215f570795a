#!/usr/bin/env bash
# The edits a user waits for, each beside its reference in the same run, as whole processes from
# file to file: wall-clock seconds (best of $REPS) and peak memory of that run.
#   High Color (convert-high) against ImageMagick -colors 65536, and against our own 256 Colors;
#   blur, sharpen, soften, edges, free rotation and resize of a 24-megapixel JPEG against libvips;
#   the edge-aware quantizer at 16 colours (aim: 5 s); the CIELAB merge at 256 colours against
#   pngquant.
# Usage: bench/edits.sh [BUILD_DIR]   (default build; zerimo-cli only, any optimised build)
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build}/bin/zerimo-cli
reps=${REPS:-3}
kodak=../shared/corpus/kodak
data=${EDITS_BENCH_DIR:-/tmp/zerimo-edits-bench}
mkdir -p "$data"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Inputs, kept between runs: Kodak 23 drawn up to 1600 x 1200, 4000 x 3000 and 6000 x 4000 (JPEG),
# and 30 Kodak photos tiled into 3840 x 3072.
[ -s "$data/p1600.png" ] || convert "$kodak/23.png" -resize '1600x1200!' "$data/p1600.png"
[ -s "$data/p12.png" ] || convert "$kodak/23.png" -resize '4000x3000!' "$data/p12.png"
[ -s "$data/p24.jpg" ] || convert "$kodak/23.png" -resize '6000x4000!' -quality 92 "$data/p24.jpg"
if [ ! -s "$data/tiles.png" ]; then
  files=("$kodak"/*.png)
  montage "${files[@]}" "${files[@]:0:6}" -tile 5x6 -geometry 768x512+0+0 -depth 8 "$data/tiles.png"
fi

# best COMMAND...: "seconds peak-MB" of the fastest of $reps runs.
best() {
  local out=""
  for _ in $(seq "$reps"); do
    out+=$(/usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1)$'\n'
  done
  sort -n <<<"$out" | awk 'NF == 2 { printf "%s %.0f\n", $1, $2 / 1024; exit }'
}
# ours FILE COMMAND...: the script open FILE, COMMAND..., export to BMP.
ours() {
  local in=$1
  shift
  { echo "open $in"; printf '%s\n' "$@"; echo "export $work/ours.bmp"; } >"$work/s.txt"
  best "$cli" script "$work/s.txt"
}
row() { # label, "s MB" ours, reference name, "s MB" reference, limit
  read -r os om <<<"$2"
  read -r rs rm <<<"$4"
  awk -v l="$1" -v os="$os" -v om="$om" -v r="$3" -v rs="$rs" -v rm="$rm" -v lim="$5" 'BEGIN {
    printf "%-36s %7.2f s %5d MB | %-26s %7.2f s %5d MB | ratio %5.2f (limit %s)\n", l, os, om, r, rs, rm, os / rs, lim }'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); best of $reps, wall clock, whole processes"
echo "== colour reduction =="
for f in p1600 p12; do
  high=$(ours "$data/$f.png" convert-high)
  row "High Color, $f" "$high" "magick -colors 65536" "$(best convert "$data/$f.png" -colors 65536 "$work/m.bmp")" 1.0
  row "High Color, $f" "$high" "our 256 Colors" "$(ours "$data/$f.png" convert-256)" 2.0
done
row "256 Colors (CIELAB merge), 12 MP" "$(best "$cli" quantize "$data/tiles.png" "$work/q.png" --colors 256 --method pnnlab)" \
  "pngquant 256" "$(best pngquant 256 --force --output "$work/p.png" "$data/tiles.png")" 1.0
eaq=$(best "$cli" quantize "$kodak/01.png" "$work/e.png" --colors 16 --method eaq)
printf '%-36s %7.2f s %5d MB | aim 5 s\n' "16 Colors (edge-aware), 768 x 512" $eaq

echo "== filters, 6000 x 4000 JPEG (decoded 24-bit pixels: 72 MB; limit 2.2 x: 158 MB) =="
jpg=$data/p24.jpg
row "open + export only" "$(ours "$jpg")" "vips copy" "$(best vips copy "$jpg" "$work/v.ppm")" -
row "blur 8" "$(ours "$jpg" "blur 8")" "vips gaussblur 8" "$(best vips gaussblur "$jpg" "$work/v.ppm" 8)" 1.0
row "sharpen 2 1" "$(ours "$jpg" "sharpen 2 1")" "vips sharpen --sigma 2" \
  "$(best vips sharpen "$jpg" "$work/v.ppm" --sigma 2)" 1.0
row "soften large" "$(ours "$jpg" "soften large")" "vips gaussblur 1.5" "$(best vips gaussblur "$jpg" "$work/v.ppm" 1.5)" 1.0
row "edges" "$(ours "$jpg" edges)" "vips sobel" "$(best vips sobel "$jpg" "$work/v.ppm")" 1.0
row "rotate 30" "$(ours "$jpg" "rotate 30")" "vips rotate 30" "$(best vips rotate "$jpg" "$work/v.ppm" 30)" 1.0
row "resize to half" "$(ours "$jpg" "resize 3000 2000")" "vips resize 0.5 cubic" \
  "$(best vips resize "$jpg" "$work/v.ppm" 0.5 --kernel cubic)" 1.0
