#!/usr/bin/env bash
# End-to-end runs of the real program under Xvfb, driven by xdotool: open a file, zoom, step to the
# next file, full screen and back, exit, each step checked on a screenshot by pixel colours; a batch
# conversion through both file dialogs, checked on the files it writes; and a scan from SANE's test
# backend through both scan dialogs.
# usage: e2e.sh ZERIMO SAMPLE.jpg   (ZERIMO_E2E_SHOTS=DIR keeps the screenshots there)
# Exit 77 (skipped) when Xvfb, xdotool or ImageMagick is missing.
set -uo pipefail
zerimo=$1
sample=$2
for tool in Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
shots=${ZERIMO_E2E_SHOTS:-$work/shots}
mkdir -p "$shots" "$work/pics" "$work/config"
xvfb_pid=""
app_pid=""
bus_pid=""
monitor_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$monitor_pid" ] && kill "$monitor_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
passes=0
check() { # name, condition result
  if [ "$2" = 0 ]; then passes=$((passes + 1)); else failures=$((failures + 1)); echo "FAILED: $1"; fi
}

# A display of our own.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8

# a.jpg is the sample photo, b.png a pure red picture after it in the folder.
cp "$sample" "$work/pics/a.jpg"
convert -size 300x200 xc:'#ff0000' "$work/pics/b.png"

shot() { # name -> file
  import -window root "$shots/$1.png" 2>/dev/null
  echo "$shots/$1.png"
}
pixel() { # file x y -> RRGGBB
  convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- 2>/dev/null | sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | head -n1
}
near() { # RRGGBB RRGGBB tolerance
  local a=$1 b=$2 t=$3 i
  for i in 0 2 4; do
    local x=$((16#${a:$i:2})) y=$((16#${b:$i:2}))
    [ $(((x - y) * (x - y))) -le $((t * t)) ] || return 1
  done
}
# expect NAME SHOT X Y COLOUR TOLERANCE [not]: polls screenshots for up to 15 s, so a slow machine
# only takes longer.
expect() {
  local name=$1 file=$2 x=$3 y=$4 colour=$5 tol=$6 negate=${7:-} p="" ok=1
  for _ in $(seq 30); do
    import -window root "$shots/$file.png" 2>/dev/null
    p=$(pixel "$shots/$file.png" "$x" "$y")
    if [ -n "$p" ]; then
      if near "$p" "$colour" "$tol"; then ok=0; else ok=1; fi
      [ -n "$negate" ] && ok=$((1 - ok))
      [ "$ok" = 0 ] && break
    fi
    sleep 0.5
  done
  check "$name (got $p)" "$ok"
}
wait_title() { # pattern
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
settle() { sleep "${1:-0.6}"; }
# Keys go to the window whose title matches $1 (there is no window manager to hand it the focus);
# a window just shown may not take the focus yet, so this tries until it has it.
focus() {
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name "$1" windowfocus --sync >/dev/null 2>&1 &&
      xdotool getwindowfocus getwindowname 2>/dev/null | grep -q -E "$1" && return 0
    sleep 0.1
  done
  return 1
}

# A session bus of our own, on which the launcher entry's progress is heard.
if command -v dbus-daemon >/dev/null && command -v dbus-monitor >/dev/null; then
  { read -r bus_address && read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$bus_address
  dbus-monitor --address "$bus_address" "type='signal',interface='com.canonical.Unity.LauncherEntry'" \
    >"$work/launcher.log" 2>&1 &
  monitor_pid=$!
fi

# A SANE configuration of our own: the test backend's one device, a small solid black page.
mkdir -p "$work/sane"
echo test >"$work/sane/dll.conf"
printf 'number_of_devices 1\nresolution 50\n' >"$work/sane/test.conf"
export SANE_CONFIG_DIR="$work/sane"

background=D7E4F2
"$zerimo" "$work/pics/a.jpg" >"$work/zerimo.log" 2>&1 &
app_pid=$!
wait_title "^a\.jpg - Zerimo \(64 bit\) 1\.84$"
check "the window shows a.jpg in its title" $?
win=$(xdotool search --onlyvisible --name "Zerimo" | head -n1)
xdotool windowmove --sync "$win" 0 0 windowsize --sync "$win" 1000 700 windowfocus --sync "$win" 2>/dev/null
settle 1
eval "$(xdotool getwindowgeometry --shell "$win")"
# The photo is fitted to the height: image on the left, the background on the right.
expect "the photo is painted at (200, 300)" 01-open 200 300 "$background" 10 not
expect "the background shows right of the fitted photo" 01-open $((WIDTH - 20)) 300 "$background" 4

# Three zoom steps: the photo grows past the right edge.
xdotool key ctrl+equal ctrl+equal ctrl+equal
expect "after zooming in the photo reaches the right edge" 02-zoom $((WIDTH - 30)) 300 "$background" 10 not

# Get Next: the red picture, fitted.
xdotool key Right
wait_title "^b\\.png - Zerimo \\(64 bit\\) 1\\.84$"
check "Get Next opens b.png" $?
expect "b.png is painted red" 03-next 200 300 FF0000 4

# Brightness/Contrast/Gamma (Ctrl+B): the Filter dialog shows beside the picture; Brightness at its
# lowest previews it black, the preview stays when Escape hides the dialog, and Reset brings the
# red back.
xdotool key ctrl+b
wait_title "^Filter$"
check "Ctrl+B shows the Filter dialog" $?
settle
focus "^Filter$"
xdotool key Tab Home
expect "Brightness -1.00 previews the picture black" 03-filter 200 300 000000 4
xdotool key Escape
for _ in $(seq 50); do xdotool search --onlyvisible --name "^Filter$" >/dev/null 2>&1 || break; sleep 0.1; done
xdotool search --onlyvisible --name "^Filter$" >/dev/null 2>&1 && r=1 || r=0
check "Escape hides the Filter dialog" $r
expect "the preview stays while the dialog is hidden" 03-filter-hidden 200 300 000000 4
focus "Zerimo"
xdotool key ctrl+b
wait_title "^Filter$"
settle
focus "^Filter$"
xdotool key alt+t
expect "Reset shows the picture red again" 03-filter-reset 200 300 FF0000 4
xdotool key Escape
settle
focus "Zerimo"

# Full screen: no menu, the picture fitted to the screen's width at the top, background below.
xdotool key F11
expect "full screen starts with the picture at the top-left corner" 04-fullscreen 5 5 FF0000 4
expect "full screen shows the background below the picture" 04-fullscreen 640 880 "$background" 4
xdotool key Escape
expect "Esc leaves full screen: the menu bar is back" 05-windowed 5 5 FF0000 30 not

# Batch Conversion from the File menu: both of Qt's own file dialogs driven by the keyboard; the
# files are written with the typed prefix and the PNG type chosen at first, the junk file skipped.
mkdir -p "$work/batch/in" "$work/batch/out"
convert -size 40x30 xc:'#00ff00' "$work/batch/in/c.png"
convert -size 50x20 xc:'#0000ff' "$work/batch/in/d.jpg"
echo "not a picture" >"$work/batch/in/junk.png"
focus "Zerimo"
xdotool key alt+f
sleep 1
xdotool key b
wait_title "^Choose Files to convert$"
check "Batch Conversion shows the sources dialog" $?
settle
focus "^Choose Files to convert$"
xdotool type --delay 20 "$work/batch/in/"
xdotool key Return
settle
xdotool type --delay 20 '"c.png" "d.jpg" "junk.png"'
xdotool key Return
wait_title "^Choose File prefix, Format and Folder$"
check "the sources dialog leads to the target dialog" $?
settle
focus "^Choose File prefix, Format and Folder$"
xdotool key ctrl+a
xdotool type --delay 20 "$work/batch/out/x_"
xdotool key Return
for _ in $(seq 100); do [ -f "$work/batch/out/x_d.png" ] && [ -f "$work/batch/out/x_c.png" ] && break; sleep 0.1; done
[ "$(identify -format '%wx%h %m' "$work/batch/out/x_c.png" 2>/dev/null)" = "40x30 PNG" ]
check "the batch wrote x_c.png" $?
[ "$(identify -format '%wx%h %m' "$work/batch/out/x_d.png" 2>/dev/null)" = "50x20 PNG" ]
check "the batch wrote x_d.png" $?
[ "$(ls "$work/batch/out")" = "$(printf 'x_c.png\nx_d.png')" ]
check "the junk file is skipped and nothing else is written" $?
for _ in $(seq 50); do xdotool search --onlyvisible --name "^Batch Conversion$" >/dev/null 2>&1 || break; sleep 0.1; done
xdotool search --onlyvisible --name "^Batch Conversion$" >/dev/null 2>&1 && r=1 || r=0
check "the progress window closes when the run ends" $r
focus "Zerimo"

# File > Acquire against SANE's test backend: Return takes the device dialog and the scan dialog with
# the device's own settings; the backend's solid black page becomes the document, and Undo brings the
# red picture back.
focus "Zerimo"
xdotool key alt+f
sleep 1
# The menu opens on New; Acquire... is six items below (it has no mnemonic).
xdotool key Down Down Down Down Down Down Return
wait_title "^Select Source$"
check "Acquire shows the device dialog" $?
settle
focus "^Select Source$"
xdotool key Return
wait_title "^Scan from test:0$"
check "the device dialog leads to the scan dialog" $?
settle
focus "^Scan from test:0$"
xdotool key Return
expect "the scanned black page is the document" 06-scan 200 300 000000 4
if [ -n "$monitor_pid" ]; then
  visible=$(grep -A1 '"progress-visible"' "$work/launcher.log" | grep -o 'boolean [a-z]*' | tr '\n' ' ')
  [[ "$visible" == *"boolean true"* && "$visible" == *"boolean false " ]]
  check "the launcher entry shows the progress, then hides it (got: $visible)" $?
fi
focus "Zerimo"
xdotool key ctrl+z
expect "Undo brings the red picture back" 06-undo 200 300 FF0000 4

# Exit from the File menu writes the settings (the menu is opened again if a slow machine missed it).
for _ in 1 2 3; do
  xdotool key alt+f
  sleep 1
  xdotool key x
  for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null || break
  xdotool key Escape
done
kill -0 "$app_pid" 2>/dev/null && r=1 || r=0
check "Exit ends the program" $r
app_pid=""
ini="$work/config/Zerimo/Zerimo.ini"
grep -q '^Quality=100' "$ini" 2>/dev/null
check "the profile holds Pref/Quality" $?
grep -q "^File1=$work/pics/b.png" "$ini" 2>/dev/null || grep -q "^File1=$work/pics/a.jpg" "$ini" 2>/dev/null
check "the recent-file list holds the opened file" $?

# The clipboard with another X11 program, in a session of its own.
"$(dirname "$0")/clipboard_e2e.sh" "$zerimo"
r=$?
[ "$r" = 77 ] || check "the clipboard with xclip" "$r"

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
