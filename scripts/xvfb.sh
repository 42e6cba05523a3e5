# Sourced: starts a private Xvfb server for the rest of the calling script and stops it on exit.
start_xvfb() {
  local n limit_scale
  limit_scale=$( (declare -F scaled >/dev/null && scaled 1) || echo 1)
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$n"
    trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
    # Five seconds, scaled when scripts/time-scale.sh was sourced; a server that did not come up in
    # that time is stopped before the next number is tried.
    for _ in $(seq $((50 * ${limit_scale:-1}))); do
      [ -e "/tmp/.X11-unix/X$n" ] && return 0
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$XVFB_PID" 2>/dev/null || true
  done
  echo "could not start Xvfb" >&2
  return 1
}
