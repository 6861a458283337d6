#!/bin/bash
# What a new user meets in the program's window on the sample room, under
# Xvfb with openbox, driven through XTest:
#   dialog    Edit > "Mouse and Key Shortcuts..." from its menu to its paint
#             (bench/input_to_paint.cpp's dialog kind), N rounds, and the
#             dialog's opening size, rows and a screenshot
#   restarts  the frame's title-bar y after each of RESTARTS starts, each
#             ended through File > Quit (the window moved once, first)
# With REF, each measure is taken for the binaries of another build as well,
# right after this build's.
#
#   bench/first_use_window.sh   BIN=build/bin REF=/path/to/other/bin N=25 RESTARTS=5 SCREEN=:196
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bin}
REF=${REF:-}
N=${N:-25}
RESTARTS=${RESTARTS:-5}
SCREEN=${SCREEN:-:196}
WORK=${WORK:-$ROOT/build/bench-first-use}
SCENE=$ROOT/data/samples/room/room.zvscene
mkdir -p "$WORK"
g++ -O2 -std=c++20 -o "$WORK/input_to_paint" "$ROOT/bench/input_to_paint.cpp" -lX11 -lXtst

. "$ROOT/bench/xvfb_desktop.sh"
start_desktop

# start_app LABEL BINDIR: the program on the room with a home of its own
# (kept between the starts of one label); sets `app` and `win`.
start_app() {
  local label=$1 bin=$2 home=$WORK/home-$1
  mkdir -p "$home/tmp"
  # Its own home and temporary folder: another instance's shared memory is not this one's.
  HOME=$home TMPDIR=$home/tmp XDG_CACHE_HOME=$home/cache "$bin/solvane" -sceneFile "$SCENE" \
    >>"$WORK/$label.log" 2>&1 &
  app=$!
  pids+=($app)
  win=""
  for _ in $(seq 900); do
    win=$(xdotool search --onlyvisible --name "room.zvscene" 2>/dev/null | head -1 || true)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "$label: no window" >&2; kill "$app"; return 1; }
}

# The top of the window's frame (its title bar) and the client's position.
frame_y() {
  local info
  info=$(xwininfo -id "$1")
  local y rel
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  rel=$(sed -n 's/.*Relative upper-left Y: *//p' <<<"$info")
  echo "$((y - rel)) client_y=$y"
}

# quit_app: File > Quit by its key, then waits for the program to end.
quit_app() {
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  xdotool key --window "$win" ctrl+q
  for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app" 2>/dev/null; then
    echo "the program did not quit" >&2
    kill "$app"
  fi
  wait "$app" 2>/dev/null || true
}

dialog_round() {
  local label=$1 bin=$2
  rm -rf "$WORK/home-$label"
  start_app "$label" "$bin"
  xdotool windowmove "$win" 0 0 windowsize "$win" 1600 900
  sleep 15  # the room loaded and the viewport rendering at its new size
  local probe="$WORK/input_to_paint"
  # The Edit menu's title; the dialog's button row, over the still ground
  # under the viewport, is what changes when it paints.
  $probe dialog "$N" 101 9 600 722 400 30 | tail -1 | sed "s/^#/$label: shortcut dialog/"
  xdotool mousemove 101 9 click 1
  sleep 1
  xdotool key s
  local d=""
  for _ in $(seq 100); do
    d=$(xdotool search --onlyvisible --name "Mouse and Key Shortcuts" 2>/dev/null | head -1 || true)
    [ -n "$d" ] && break
    sleep 0.1
  done
  if [ -n "$d" ]; then
    sleep 1
    echo "$label: dialog $(xwininfo -id "$d" | sed -n 's/.*Width: *//p')x$(xwininfo -id "$d" | sed -n 's/.*Height: *//p')"
    import -window root "$WORK/$label-shortcut-dialog.png" 2>/dev/null || true
    xdotool key Escape
  fi
  quit_app
}

restart_rounds() {
  local label=$1 bin=$2
  rm -rf "$WORK/home-$label"
  start_app "$label" "$bin"
  sleep 5
  xdotool windowmove "$win" 300 200
  sleep 1
  echo "$label: moved, frame y $(frame_y "$win")"
  quit_app
  for i in $(seq "$RESTARTS"); do
    start_app "$label" "$bin"
    sleep 3
    echo "$label: start $i, frame y $(frame_y "$win")"
    quit_app
  done
}

dialog_round new "$BIN"
[ -z "$REF" ] || dialog_round ref "$REF"
restart_rounds new "$BIN"
[ -z "$REF" ] || restart_rounds ref "$REF"
