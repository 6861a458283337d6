# Sourced by the window benchmarks (input_to_paint.sh, viewport_rate.sh,
# viewport_drag.sh, viewport_navigation.sh): an X server on $SCREEN
# (1920 x 1080, 96 dpi) with openbox, and the processes started in `pids`,
# ended when the script exits.
#   WORK         the folder for the servers' logs
#   SCREEN_SIZE  another size of the screen, as 1600x1000
#   NO_BINDINGS  set: openbox binds no keys or mouse buttons (its default
#                takes Alt+middle on any window to lower it, which would
#                take an orbit's drag from the program)
# find_window NAME prints the first window whose title holds NAME, waiting
# up to 60 s for it.
# wait_for_image X Y W H waits (up to 120 s) until that rectangle of the
# screen is no longer flat: the viewport there shows its first image.
# run_pinned NAME ARGS... runs the window bench NAME of $BENCH (and of $REF
# when set) for each count of $CORES, pinned from $FIRST_CPU on.
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
start_desktop() {
  Xvfb "$SCREEN" -screen 0 "${SCREEN_SIZE:-1920x1080}x24" -dpi 96 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=$SCREEN
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  local rc=()
  if [ -n "${NO_BINDINGS:-}" ]; then
    cat >"$WORK/openbox-rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
XML
    rc=(--config-file "$WORK/openbox-rc.xml")
  fi
  openbox ${rc[@]+"${rc[@]}"} >"$WORK/openbox.log" 2>&1 &
  pids+=($!)
  sleep 1
}
find_window() {
  local w
  for _ in $(seq 600); do
    w=$(xdotool search --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
wait_for_image() {
  local range
  for _ in $(seq 240); do
    range=$(import -window root -crop "$3x$4+$1+$2" +repage -colorspace gray \
      -format '%[fx:maxima-minima]' info: 2>/dev/null || echo 0)
    awk -v r="$range" 'BEGIN { exit !(r > 0.03) }' && return 0
    sleep 0.5
  done
  echo "no image in the viewport after 120 s" >&2
  return 1
}
run_pinned() {
  local name=$1 n cpus label bench arg args
  shift
  [ -x "$BENCH/$name" ] || { echo "no $BENCH/$name: build first" >&2; return 1; }
  for n in $CORES; do
    cpus="$FIRST_CPU-$((FIRST_CPU + n - 1))"
    for label in new ${REF:+ref}; do
      bench=$BENCH
      args=("$@")
      if [ "$label" = ref ]; then
        bench=$REF
        # The reference's own headless console, not this build's.
        args=()
        for arg in "$@"; do
          [ "$arg" = "${CONSOLE:-}" ] && [ -x "$REF/../bin/solvane_console" ] && arg=$REF/../bin/solvane_console
          args+=("$arg")
        done
      fi
      echo "== $label, $n cores (taskset -c $cpus, ZORV_NUM_THREADS=$n), load $(cut -d' ' -f1-3 /proc/loadavg)"
      # A session of its own, as on a desktop: with autogroup scheduling the
      # program's threads share out their own group's time.
      QT_QPA_PLATFORM=xcb TMPDIR=$WORK ZORV_NUM_THREADS=$n setsid --wait taskset -c "$cpus" "$bench/$name" "${args[@]}"
    done
  done
}
