#!/usr/bin/env bash
# 256-pixel thumbnails as a file manager makes them, whole processes side by side: `zerimo-cli
# thumbnail -s 256` against `vipsthumbnail -s 256` on a 6000 x 4000 JPEG, and against zerimo-cli's
# own plain decode (`zerimo-cli decode`) on 4000 x 3000 TGA and PSD files. Best wall time and peak
# memory of $REPS runs each, and the ratio the thumbnail is held to.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-${1:-build}}
[ -x "$build/bin/zerimo-cli" ] || BUILD_DIR=$build scripts/build.sh >/dev/null
cli=$build/bin/zerimo-cli
im=/usr/bin/convert
[ -x "$im" ] || im=convert
command -v vipsthumbnail >/dev/null || { echo "vipsthumbnail is missing (scripts/bootstrap.sh installs libvips-tools)"; exit 1; }
reps=${REPS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source=../shared/corpus/kodak/23.png
[ -f "$source" ] || source=samples/kodim23.jpg
"$im" "$source" -resize 6000x4000\! -strip -quality 90 "$work/photo.jpg"
"$im" "$source" -resize 4000x3000\! -strip "$work/photo.png"
"$im" "$work/photo.png" "$work/photo.tga"
"$im" "$work/photo.png" -depth 8 -compress RLE "$work/photo.psd"

# best SECONDS PEAK_KB of $reps runs of a command: the wall time to the millisecond (time(1) rounds
# to hundredths, too coarse for decodes of 50 ms), the peak memory from time(1).
best() {
  local t m s e bt=999 bm=0
  for _ in $(seq "$reps"); do
    s=$(date +%s%N)
    /usr/bin/time -o "$work/time" -f '%M' "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    e=$(date +%s%N)
    t=$(echo "scale=3; ($e - $s) / 1000000000" | bc)
    read -r m <"$work/time"
    if [ "$(echo "$t < $bt" | bc)" = 1 ]; then bt=$t bm=$m; fi
  done
  echo "$bt $bm"
}
row() { # label, thumbnail "s kb", reference "s kb", reference label
  read -r ts tm <<<"$2"
  read -r rs rm <<<"$3"
  printf '%-22s thumbnail %6.3f s %6d KB   %-18s %6.3f s %6d KB   ratio %.2f\n' "$1" "$ts" "$tm" "$4" "$rs" "$rm" \
    "$(echo "scale=3; $ts / $rs" | bc)"
}

# The two run in turn, so that both see the same machine.
thumb_jpg=$(best "$cli" thumbnail -s 256 "$work/photo.jpg" "$work/t.png")
vips_jpg=$(best vipsthumbnail -s 256 "$work/photo.jpg" -o "$work/v.png")
row "JPEG 6000 x 4000" "$thumb_jpg" "$vips_jpg" "vipsthumbnail"
for ext in tga psd; do
  thumb=$(best "$cli" thumbnail -s 256 "$work/photo.$ext" "$work/t.png")
  decode=$(best "$cli" decode "$work/photo.$ext")
  row "${ext^^} 4000 x 3000" "$thumb" "$decode" "plain decode"
done
echo "limits: JPEG ratio 1.0 against vipsthumbnail, TGA and PSD 1.2 against the plain decode"
