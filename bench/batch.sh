#!/usr/bin/env bash
# File > Batch Conversion in the viewer and zerimo-cli batch against ImageMagick's mogrify on the
# same 200 JPEGs (Kodak photos, copied), converting to PNG; prints files per second of each, best of
# $REPS runs. The CLI and mogrify are timed as whole processes; the menu command (under Xvfb, driven
# by xdotool) from the Return that closes its second dialog to its progress window closing.
# Set ZERIMO_BENCH_NO_GUI=1 to leave the viewer out.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -x "$build/bin/zerimo-cli" ] && [ -x "$build/bin/zerimo" ] || BUILD_DIR=$build scripts/build.sh >/dev/null
cli=$build/bin/zerimo-cli
zerimo=$build/bin/zerimo
reps=${REPS:-3}
work=$(mktemp -d)
xvfb=""
app=""
trap 'kill $app $xvfb 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/ours" "$work/magick" "$work/menu"
kodak=../shared/corpus/kodak
n=0
while [ $n -lt 200 ]; do
  for f in "$kodak"/*.png; do
    [ $n -ge 200 ] && break
    convert "$f" -quality 90 "$work/in/photo$n.jpg"
    n=$((n + 1))
  done
done
best() { # command...
  local best=""
  for _ in $(seq "$reps"); do
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    best=$(echo "$t0 $t1 $best" | awk '{ t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3 }')
  done
  echo "$best"
}
ours=$(best "$cli" batch --to png --prefix "" --out "$work/ours" "$work"/in/*.jpg)
magick=$(best mogrify -path "$work/magick" -format png "$work"/in/*.jpg)

# The menu command: one viewer, the command run $REPS times.
menu=""
if [ -z "${ZERIMO_BENCH_NO_GUI:-}" ] && command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  source bench/xvfb.sh
  start_xvfb "$work" 1280x900x24
  "$zerimo" >/dev/null 2>&1 &
  app=$!
  shown() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
  wait_shown() { for _ in $(seq 200); do shown "$1" && return 0; sleep 0.05; done; return 1; }
  focus() { for _ in $(seq 50); do xdotool search --onlyvisible --name "$1" windowfocus --sync >/dev/null 2>&1 && return 0; sleep 0.1; done; return 1; }
  wait_shown "Zerimo"
  sleep 1
  for _ in $(seq "$reps"); do
    rm -f "$work/menu"/*
    focus "Zerimo"
    xdotool key alt+f
    sleep 0.5
    xdotool key b
    wait_shown "^Choose Files to convert$" || { echo "the sources dialog did not open" >&2; break; }
    focus "^Choose Files to convert$"
    xdotool type --delay 5 "$work/in/"
    xdotool key Return
    sleep 0.5
    # Typing 200 names is slow in the dialog: select them all in its list and press Open.
    xdotool key shift+Tab ctrl+a
    sleep 3
    xdotool key alt+o
    wait_shown "^Choose File prefix, Format and Folder$" || { echo "the target dialog did not open" >&2; break; }
    focus "^Choose File prefix, Format and Folder$"
    xdotool key ctrl+a
    xdotool type --delay 5 "$work/menu/m_"
    t0=$(date +%s.%N)
    xdotool key Return
    # Done when the progress window has come and gone and every file is there.
    while shown "^Batch Conversion$" || [ "$(ls "$work/menu" | wc -l)" -lt 200 ]; do sleep 0.02; done
    t1=$(date +%s.%N)
    menu=$(echo "$t0 $t1 $menu" | awk '{ t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3 }')
  done
  for f in "$work"/ours/*.png; do
    cmp -s "$f" "$work/menu/m_${f##*/}" || { echo "the menu command wrote other bytes than the CLI: ${f##*/}" >&2; break; }
  done
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v o="$ours" -v m="$magick" -v g="$menu" 'BEGIN {
  if (g != "") printf "  File > Batch Conversion  %6.2f s  %7.1f files/s\n", g, 200 / g
  printf "  zerimo-cli batch         %6.2f s  %7.1f files/s\n", o, 200 / o
  printf "  mogrify                  %6.2f s  %7.1f files/s\n", m, 200 / m
  if (g != "") printf "  menu / CLI time %.2f (limit <= 1.1); menu vs mogrify, files per second %.2f (limit >= 1.5)\n", g / o, m / g
  printf "  CLI vs mogrify, files per second %.2f\n", m / o }'
