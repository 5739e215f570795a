#!/usr/bin/env bash
# Scanning, whole processes side by side: `zerimo-cli scan` (the scanning helper, the page through
# the load chain, written as BMP) against `scanimage` writing PNM, from SANE's test backend with the
# same device settings: a 300 dpi colour A4 page, from the backend as it is (it makes a page in
# milliseconds) and paced like a device (10 ms after each buffer, about 1.3 s a page). Best wall time
# and peak memory of $REPS runs each. Then the viewer under Xvfb, a 6000 x 4000 photo open, repaints
# its view every 16 ms while the paced page arrives behind the progress window.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-${1:-build}}
[ -x "$build/bin/zerimo-cli" ] && [ -x "$build/bin/zerimo" ] || BUILD_DIR=$build scripts/build.sh >/dev/null
cli=$build/bin/zerimo-cli
command -v scanimage >/dev/null || { echo "scanimage is missing (scripts/bootstrap.sh installs sane-utils)"; exit 1; }
reps=${REPS:-5}
work=$(mktemp -d)
xvfb=""
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT

# The test backend's one device, its page A4 (210 x 297 mm) in colour at 300 dpi.
echo test >"$work/dll.conf"
printf 'number_of_devices 1\nmode Color\nresolution 300\ntest-picture "Color pattern"\ngeometry_max 300.0\nbr_x 210.0\nbr_y 297.0\n' \
  >"$work/test.conf"
export SANE_CONFIG_DIR=$work

best() { # best SECONDS PEAK_KB of $reps runs of a command whose output goes to $1
  local out=$1 t m bt=999 bm=0
  shift
  for _ in $(seq "$reps"); do
    /usr/bin/time -o "$work/time" -f '%e %M' "$@" >"$out" 2>/dev/null || { echo "failed: $*" >&2; return 1; }
    read -r t m <"$work/time"
    if [ "$(echo "$t < $bt" | bc)" = 1 ]; then bt=$t bm=$m; fi
  done
  echo "$bt $bm"
}

row() { # label, ours "s kb", reference "s kb"
  read -r os om <<<"$2"
  read -r rs rm <<<"$3"
  printf '%-22s zerimo-cli scan %5.2f s %7d KB   scanimage %5.2f s %7d KB   ratio %.2f\n' "$1" "$os" "$om" "$rs" "$rm" \
    "$(echo "scale=3; $os / $rs" | bc)"
}

# The two run in turn, so that both see the same machine.
ours=$(best /dev/null "$cli" scan --device test:0 "$work/page.bmp")
ref=$(best "$work/page.pnm" scanimage -d test:0 --format=pnm)
echo "page: $(identify -format '%wx%h' "$work/page.bmp") (zerimo-cli), $(identify -format '%wx%h' "$work/page.pnm") (scanimage)"
row "instant backend" "$ours" "$ref"
echo 'read-delay true' >>"$work/test.conf"
echo 'read-delay-duration 10000' >>"$work/test.conf"
ours=$(best /dev/null "$cli" scan --device test:0 "$work/page.bmp")
ref=$(best "$work/page.pnm" scanimage -d test:0 --format=pnm)
row "paced like a device" "$ours" "$ref"
echo "limit: ratio 1.1"

if command -v Xvfb >/dev/null; then
  convert samples/kodim23.jpg -resize 6000x4000\! -quality 90 "$work/photo.jpg"
  source bench/xvfb.sh
  start_xvfb "$work"
  "$build/bin/zerimo" --benchmark-scan test:0 "$work/photo.jpg" 2>/dev/null | sed 's/^/viewer during the paced scan: /'
  echo "limit: every repaint under 16 ms"
fi
