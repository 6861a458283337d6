#!/bin/bash
# The viewport's samples per second on the sample room with the device's
# workers below the window's thread and at normal priority, alternating in
# one run (bench_viewport_samples), pinned to 2 and then 4 CPUs with
# ZORV_NUM_THREADS to match, under an X server of its own with openbox
# (Xvfb 1920 x 1080) or, without one, on Qt's offscreen platform.
#
#   bench/viewport_worker_priority.sh   CORES="2 4" ROUNDS=6 SECONDS_EACH=8 FIRST_CPU=0 BIN=build/bench
#
# Raising the workers back to normal between rounds needs root or
# CAP_SYS_NICE; the rounds print the nice values the workers ran with.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bench}
CORES=${CORES:-"2 4"}
ROUNDS=${ROUNDS:-6}
SECONDS_EACH=${SECONDS_EACH:-8}
FIRST_CPU=${FIRST_CPU:-0}
[ -x "$BIN/bench_viewport_samples" ] || { echo "no $BIN/bench_viewport_samples: build first" >&2; exit 1; }

cleanup() { [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null; [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null; true; }
trap cleanup EXIT
platform=offscreen
if command -v Xvfb >/dev/null && command -v openbox >/dev/null; then
  display=:$((200 + RANDOM % 500))
  Xvfb "$display" -screen 0 1920x1080x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  DISPLAY=$display openbox >/dev/null 2>&1 &
  wm=$!
  export DISPLAY=$display
  platform=xcb
fi
for n in $CORES; do
  cpus="$FIRST_CPU-$((FIRST_CPU + n - 1))"
  echo "== $n cores (taskset -c $cpus, ZORV_NUM_THREADS=$n, $platform)"
  # A session of its own: with autogroup scheduling the program's threads
  # then share out their own group's time, as on a desktop, not the X
  # server's and this script's.
  QT_QPA_PLATFORM=$platform ZORV_NUM_THREADS=$n setsid --wait taskset -c "$cpus" "$BIN/bench_viewport_samples" \
    "$ROUNDS" "$SECONDS_EACH"
done
