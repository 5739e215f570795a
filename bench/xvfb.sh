# Sourced by the benchmarks that need a display. viewer_setup BUILD builds the viewer in BUILD, sets
# $zerimo to it and $work to a new folder that goes, with the Xvfb, when the script ends.
viewer_setup() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$1" zerimo >/dev/null
  zerimo=$1/bin/zerimo
  xvfb=
  work=$(mktemp -d)
  trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
}

# start_xvfb WORK [SCREEN] starts Xvfb on a free
# display (SCREEN, default 1920x1080x24), sets $xvfb to its pid for the caller's trap, and exports
# DISPLAY, a private XDG_CONFIG_HOME under WORK and Qt's xcb platform.
start_xvfb() {
  local work=$1 screen=${2:-1920x1080x24}
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$work/display")" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb
}
