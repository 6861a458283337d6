#!/bin/bash
# Quick and slow drags of the real pointer over the program's window while
# the viewport renders the sample room (bench_viewport_drag), under an X
# server of its own (Xvfb 1920 x 1080) with openbox, pinned to 2 and then 4
# CPUs with ZORV_NUM_THREADS to match. Openbox runs with a configuration of
# no mouse bindings: its default takes Alt+middle on any window to lower it,
# which would take the orbit's drag from the program.
#
#   bench/viewport_drag.sh   CORES="2 4" ROUNDS=3 FIRST_CPU=0 BIN=build/bench
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bench}
CORES=${CORES:-"2 4"}
ROUNDS=${ROUNDS:-3}
FIRST_CPU=${FIRST_CPU:-0}
[ -x "$BIN/bench_viewport_drag" ] || { echo "no $BIN/bench_viewport_drag: build first" >&2; exit 1; }
for tool in Xvfb openbox xdotool; do
  command -v $tool >/dev/null || { echo "needs $tool (scripts/install-deps)" >&2; exit 1; }
done
work=$(mktemp -d)
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cat >"$work/rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
XML
display=:$((200 + RANDOM % 500))
Xvfb "$display" -screen 0 1920x1080x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
DISPLAY=$display openbox --config-file "$work/rc.xml" >/dev/null 2>&1 &
wm=$!
sleep 1
for n in $CORES; do
  cpus="$FIRST_CPU-$((FIRST_CPU + n - 1))"
  echo "== $n cores (taskset -c $cpus, ZORV_NUM_THREADS=$n)"
  DISPLAY=$display ZORV_NUM_THREADS=$n taskset -c "$cpus" "$BIN/bench_viewport_drag" "$ROUNDS" || echo "(exit $?)"
done
