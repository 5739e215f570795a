#!/usr/bin/env bash
# The clipboard with another X11 program (xclip) under Xvfb: an image/png, a text/html fragment with
# a data URI and a text/uri-list pasted with Ctrl+V each load; Ctrl+C then `xclip -o -t image/png`
# gives back the same pixels.
# usage: clipboard_e2e.sh ZERIMO   (exit 77, skipped, when Xvfb, xdotool, xclip or ImageMagick is missing)
set -uo pipefail
zerimo=$1
for tool in Xvfb xdotool xclip import convert compare; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
xvfb_pid="" app_pid="" clip_pids=()
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  for p in "${clip_pids[@]}"; do kill "$p" 2>/dev/null; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() { if [ "$2" = 0 ]; then echo "ok: $1"; else failures=$((failures + 1)); echo "FAILED: $1"; fi; }

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
mkdir -p "$work/config"
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8

convert -size 300x200 xc:'#ff0000' "$work/red.png"
convert -size 300x200 xc:'#00ff00' "$work/green.png"
convert -size 300x200 xc:'#0000ff' "$work/blue.png"
convert -size 64x48 gradient:'#ff8800-#0088ff' -depth 8 -type TrueColor "$work/grad.png"

pixel() { # -> RRGGBB of the screen at x y
  import -window root "$work/shot.png" 2>/dev/null
  convert "$work/shot.png" -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | head -n1
}
expect_colour() { # name x y RRGGBB: polls for up to 10 s
  local p=""
  for _ in $(seq 20); do
    p=$(pixel "$2" "$3")
    [ "${p^^}" = "$4" ] && { check "$1" 0; return; }
    sleep 0.5
  done
  check "$1 (got $p)" 1
}
wait_title() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
offer() { # MIME FILE: xclip owns the clipboard with that one format until another owner takes it
  xclip -selection clipboard -t "$1" -i "$2" >/dev/null 2>&1 &
  clip_pids+=($!)
  sleep 0.5
}
paste() {
  xdotool search --onlyvisible --name "Zerimo" windowfocus --sync >/dev/null 2>&1
  xdotool key ctrl+v
}

"$zerimo" "$work/red.png" >"$work/zerimo.log" 2>&1 &
app_pid=$!
wait_title "^red\.png - Zerimo"
check "the window opens" $?
win=$(xdotool search --onlyvisible --name "Zerimo" | head -n1)
xdotool windowmove --sync "$win" 0 0 windowsize --sync "$win" 900 700 2>/dev/null
expect_colour "red picture shown" 200 300 FF0000

# A file first: with the image unmodified no save question comes between.
printf 'file://%s\r\n' "$work/grad.png" >"$work/list.txt"
offer text/uri-list "$work/list.txt"
paste
wait_title "^grad\.png - Zerimo"
check "text/uri-list opens the file" $?

xdotool key ctrl+c
sleep 0.5
xclip -selection clipboard -o -t TARGETS >"$work/targets" 2>/dev/null
grep -qx "image/png" "$work/targets"
check "Copy offers image/png" $?
grep -qx "image/bmp" "$work/targets"
check "Copy offers image/bmp for an opaque image" $?
timeout 20 xclip -selection clipboard -o -t image/png >"$work/copied.png" 2>/dev/null
convert "$work/grad.png" -depth 8 rgb:"$work/a.rgb" && convert "$work/copied.png" -depth 8 rgb:"$work/b.rgb" &&
  cmp -s "$work/a.rgb" "$work/b.rgb"
check "Ctrl+C gives back the same pixels" $?

offer image/png "$work/green.png"
paste
expect_colour "image/png pasted" 200 300 00FF00

printf '<meta charset="utf-8"><img src="data:image/png;base64,%s" alt="x">' "$(base64 -w 76 "$work/blue.png")" >"$work/frag.html"
offer text/html "$work/frag.html"
paste
expect_colour "text/html with a data URI pasted" 200 300 0000FF

[ "$failures" = 0 ]
