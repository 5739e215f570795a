#!/usr/bin/env bash
# Copy and Paste of a 24-megapixel image on a real window under Xvfb:
#   Copy until the command returns  vs  50 ms
#   Paste of a 24-megapixel PNG that another program (xclip) holds  vs  1.2 x decoding the file from disk
# One viewer per run, $REPS runs (default 3); each prints its copy times and three pastes (each
# undone before the next) beside decodes of the same file in the same process.
# usage: bench/clipboard.sh [BUILD_DIR]   (default build; builds zerimo there)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/xvfb.sh
viewer_setup "${1:-build}"
# A 6000 x 4000 photo (the Kodak sample enlarged) as the open image and as the PNG to paste.
convert samples/kodim23.jpg -resize 6000x4000\! -quality 90 "$work/photo.jpg"
convert "$work/photo.jpg" "$work/photo.png"

start_xvfb "$work"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "PNG to paste: $(stat -c %s "$work/photo.png") bytes"
for _ in $(seq "${REPS:-3}"); do
  "$zerimo" --benchmark-clipboard "$work/photo.png" "$work/photo.jpg" 2>/dev/null | tee -a "$work/runs"
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
copy=$(awk '/^copy-ms/ { print $3 }' "$work/runs" | median)
ratio=$(awk '/^paste-ms/ { print $NF }' "$work/runs" | median)
echo "median of ${REPS:-3} runs: copy $copy ms (limit 50), paste / decode $ratio (limit 1.2)"
