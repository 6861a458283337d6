# Sourced by the window benchmarks (input_to_paint.sh, viewport_rate.sh):
# an X server on $SCREEN (1920 x 1080, 96 dpi) with openbox, and the
# processes started in `pids`, ended when the script exits.
#   WORK  the folder for the servers' logs
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
start_desktop() {
  Xvfb "$SCREEN" -screen 0 1920x1080x24 -dpi 96 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=$SCREEN
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >"$WORK/openbox.log" 2>&1 &
  pids+=($!)
  sleep 1
}
