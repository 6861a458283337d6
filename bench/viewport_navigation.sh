#!/bin/bash
# What a user meets in the viewport on the sample room, under Xvfb
# (1600 x 1000) with openbox (no mouse bindings, so that Alt+middle reaches
# the program), the program pinned with taskset to 2 and then 4 cores
# (ZORV_NUM_THREADS to match) and the driver on the core after them. With
# REF, the same for the binaries of another build, the two alternating
# round by round. bench/viewport_navigation.cpp measures on the screen:
#   pan, orbit  drags of 2 px every 16 ms while the renderer is busy: from the
#               first move to the first change of the viewport, and the age
#               of each image shown during the drag (median, p95, largest),
#               estimated from the screen; then the same ages from the
#               program's own record of what it painted (SOLVANE_PRESENT_RECORD,
#               read by the driver as VN_RECORD): each image's age when the
#               next replaced it (or the drag ended), minus the time the
#               program's handler took the mouse event whose camera it traced
#               (a steady clock read as the handler began, not the X server's
#               event timestamp). A build that writes no record is said so;
#               its estimate stands.
#   settle      after a drag, the time until the image of SAMPLES samples
#               (the sample limit) is shown; beside it the same render size
#               and thread count as headless jobs of 1 and SAMPLES samples
#               (their difference times SAMPLES / (SAMPLES - 1): the job's
#               time for SAMPLES samples without start-up and save)
#   idle        CPU of the program over IDLE_SECONDS at its sample limit,
#               in per cent of one core, from /proc
#
#   bench/viewport_navigation.sh   BIN=build/bin REF=/path/to/other/bin CORES="2 4" ROUNDS=2 DRAGS=10
#                                  SAMPLES=64 IDLE_SECONDS=30 FIRST_CPU=0 DRIVER_CPU=(the core after the program's) SCREEN=:197
#                                  PARTS="drag settle" (drag: pan and orbit; settle: settle, idle, headless)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bin}
REF=${REF:-}
CORES=${CORES:-"2 4"}
ROUNDS=${ROUNDS:-2}
DRAGS=${DRAGS:-10}
SAMPLES=${SAMPLES:-64}
IDLE_SECONDS=${IDLE_SECONDS:-30}
FIRST_CPU=${FIRST_CPU:-0}
SCREEN=${SCREEN:-:197}
PARTS=${PARTS:-"drag settle"}
WORK=${WORK:-$ROOT/build/bench-viewport-navigation}
SCENE=$ROOT/data/samples/room/room.zvscene
for tool in Xvfb openbox xdotool xwininfo g++; do
  command -v $tool >/dev/null || { echo "needs $tool (scripts/install-deps)" >&2; exit 1; }
done
mkdir -p "$WORK"
g++ -O2 -std=c++20 -o "$WORK/viewport_navigation" "$ROOT/bench/viewport_navigation.cpp" -lX11 -lXtst

NO_BINDINGS=1
SCREEN_SIZE=1600x1000
. "$ROOT/bench/xvfb_desktop.sh"
start_desktop

# start LABEL BINDIR CORES LIMIT: the program on the room with a home of its
# own and the sample limit LIMIT; sets app, the viewport's rectangle (vx vy
# vw vh) and its centre (cx cy).
start() {
  local label=$1 bin=$2 cores=$3 limit=$4
  local home=$WORK/home-$label-$cores
  rm -rf "$home" && mkdir -p "$home/tmp" "$home/.local/share/Morva Group/Solvane"
  printf '[Preferences]\npauseOnSamplesReached=true\npauseSampleThreshold=%s\n' "$limit" \
    >"$home/.local/share/Morva Group/Solvane/solvane.ini"
  record=$WORK/$label-$cores-record.txt
  rm -f "$record"
  SOLVANE_PRESENT_RECORD=$record HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config TMPDIR=$home/tmp \
    ZORV_NUM_THREADS=$cores taskset -c "$FIRST_CPU-$((FIRST_CPU + cores - 1))" \
    "$bin/solvane" -sceneFile "$SCENE" >"$WORK/$label-$cores.log" 2>&1 &
  app=$!
  pids+=($app)
  local w
  w=$(find_window "room.zvscene") || { echo "$label: no window" >&2; return 1; }
  xdotool windowmove "$w" 0 0
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$w")"
  # The viewport: the smallest native window of the program's that is large
  # but narrower than most of the window (the panels beside it are narrower
  # still); its place on the screen from the window system, not assumed.
  read -r vx vy vw vh < <(xwininfo -id "$w" -tree | awk -v maxw=$((WIDTH * 7 / 10)) '
    { for (i = 1; i < NF; ++i) if ($i ~ /^[0-9]+x[0-9]+[+-][0-9]+[+-][0-9]+$/ && $(i + 1) ~ /^[+-][0-9]+[+-][0-9]+$/) {
        split($i, g, /[x+-]/); split(substr($(i + 1), 2), a, /[+-]/)
        if (g[1] >= 400 && g[2] >= 250 && g[1] <= maxw && (best == 0 || g[1] * g[2] < best)) {
          best = g[1] * g[2]; r = a[1] " " a[2] " " g[1] " " g[2] } } }
    END { print r }')
  [ -n "${vh:-}" ] || { echo "$label: no viewport window" >&2; return 1; }
  cx=$((vx + vw / 2)) cy=$((vy + vh / 2))
  echo "$label: viewport ${vw}x${vh} at $vx,$vy"
  # The first image of the room, then a few seconds of rendering.
  wait_for_image "$vx" "$vy" "$vw" "$vh" || return 1
  sleep 5
}

stop() {
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
}

probe() { taskset -c "$1" "$WORK/viewport_navigation" "${@:2}"; }

# headless LABEL BINDIR CORES SAMPLES: seconds of one job.
headless() {
  local home=$WORK/home-job-$1-$3
  rm -rf "$home" && mkdir -p "$home/tmp"
  local t0 t1
  t0=$(date +%s.%N)
  HOME=$home XDG_DATA_HOME=$home/.local/share TMPDIR=$home/tmp ZORV_NUM_THREADS=$3 \
    taskset -c "$FIRST_CPU-$((FIRST_CPU + $3 - 1))" "$2/solvane_console" -sceneFile "$SCENE" \
    -outputFile "$home/job.png" -ow 632 -oh 355 -samples "$4" -headless >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  echo "$t0 $t1" | awk '{printf "%.2f", $2 - $1}'
}

for round in $(seq "$ROUNDS"); do
  for n in $CORES; do
    driver=${DRIVER_CPU:-$((FIRST_CPU + n))}
    for label in new ${REF:+ref}; do
      bin=$BIN
      [ "$label" = ref ] && bin=$REF
      echo "== round $round, $label, $n cores (taskset -c $FIRST_CPU-$((FIRST_CPU + n - 1))), load $(cut -d' ' -f1-3 /proc/loadavg)"
      if [[ " $PARTS " == *" drag "* ]]; then
        start "$label" "$bin" "$n" 4000
        export VN_RECORD=$record
        probe "$driver" pan "$DRAGS" "$cx" "$cy" "$((vx + 1))" "$((vy + 1))" "$((vw - 2))" "$((vh - 2))" |
          tee "$WORK/$label-$n-pan.txt" | grep '^#' |
          sed "s/^#/$label $n cores:/"
        probe "$driver" orbit "$DRAGS" "$cx" "$cy" "$((vx + 1))" "$((vy + 1))" "$((vw - 2))" "$((vh - 2))" |
          tee "$WORK/$label-$n-orbit.txt" | grep '^#' |
          sed "s/^#/$label $n cores:/"
        unset VN_RECORD
        stop
      fi
      [[ " $PARTS " == *" settle "* ]] || continue
      start "$label" "$bin" "$n" "$SAMPLES"
      probe "$driver" settle "$cx" "$cy" "$((vx + 1))" "$((vy + 1))" "$((vw - 2))" "$((vh - 2))" 3000 "$app" |
        sed "s/^#/$label $n cores: $SAMPLES samples,/"
      # The sample limit was reached: the view is idle.
      before=$(awk '{print $14 + $15}' "/proc/$app/stat")
      sleep "$IDLE_SECONDS"
      after=$(awk '{print $14 + $15}' "/proc/$app/stat")
      echo "$label $n cores: idle cpu $(echo "$before $after $(getconf CLK_TCK) $IDLE_SECONDS" |
        awk '{printf "%.2f", 100 * ($2 - $1) / $3 / $4}') % of one core over $IDLE_SECONDS s"
      stop
      one=$(headless "$label" "$bin" "$n" 1)
      many=$(headless "$label" "$bin" "$n" "$SAMPLES")
      echo "$label $n cores: headless jobs 1 sample ${one} s, $SAMPLES samples ${many} s: $SAMPLES samples take" \
        "$(echo "$one $many $SAMPLES" | awk '{printf "%.2f", ($2 - $1) * $3 / ($3 - 1)}') s"
    done
  done
done
