#!/usr/bin/env bash
# The Blur / Sharpen dialog on a 24-megapixel photo, on a real window under Xvfb (1920 x 1080): for
# each change of the radius, the time to the painted frame that shows the part of the picture on
# screen (limit 100 ms) and to the one that shows the whole preview, fitted and at 100 %.
# usage: bench/blur-preview.sh [BUILD_DIR]   (default build; builds zerimo there)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/xvfb.sh
viewer_setup "${1:-build}"
convert samples/kodim23.jpg -resize 6000x4000\! -quality 90 "$work/photo.jpg"

start_xvfb "$work"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq "${REPS:-3}"); do
  "$zerimo" --benchmark-blur "$work/photo.jpg" 2>/dev/null | tee -a "$work/runs"
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for zoom in fitted 100; do
  if [ $zoom = fitted ]; then pick='$2 != "1.000"'; else pick='$2 == "1.000"'; fi
  part=$(awk "$pick"' { print $11 }' "$work/runs" | median)
  whole=$(awk "$pick"' { print $15 }' "$work/runs" | median)
  echo "$zoom: median of every change, part shown $part ms (limit 100), whole shown $whole ms"
done
