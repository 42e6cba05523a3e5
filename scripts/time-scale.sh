# Sourced: the one factor by which every limit a test waits on is multiplied (the tests' waits,
# CTest's timeout, the end-to-end scripts' limits), exported as TOLVANEX_TEST_TIME_SCALE, and
# `scaled SECONDS`, a script's limit multiplied by it (whole seconds, rounded up).
#
# The limits are written as they hold on a quiet machine of four cores or more. A given
# TOLVANEX_TEST_TIME_SCALE is kept; else the factor is taken from the machine: each core's share
# of the work already running (the greater of the load average and the threads running now,
# sampled over a second, as the load average lags a load that has just begun) slows a test by
# 1 + that share, and fewer than four usable cores (nproc, which follows taskset) by 4 / cores.
if [ -z "${TOLVANEX_TEST_TIME_SCALE:-}" ]; then
  running=0
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    running=$((running + $(awk '/^procs_running/ { print $2 - 1 }' /proc/stat)))
    sleep 0.1
  done
  TOLVANEX_TEST_TIME_SCALE=$(awk -v load="$(cut -d' ' -f1 /proc/loadavg)" -v running="$running" \
    -v online="$(getconf _NPROCESSORS_ONLN)" -v usable="$(nproc)" 'BEGIN {
      busy = load > running / 10 ? load : running / 10
      scale = (1 + busy / online) * (usable < 4 ? 4 / usable : 1)
      printf "%.1f\n", int(scale * 10 + 0.999) / 10
    }')
fi
export TOLVANEX_TEST_TIME_SCALE

scaled() {
  awk -v limit="$1" -v scale="$TOLVANEX_TEST_TIME_SCALE" 'BEGIN { v = limit * scale; print (v == int(v)) ? v : int(v) + 1 }'
}

# A pause in which nothing can be seen to happen (the program taking a hover, a wrong move that
# must not come), scaled like the limits.
pause_for() { sleep "$(awk -v span="$1" -v scale="$TOLVANEX_TEST_TIME_SCALE" 'BEGIN { printf "%.2f\n", span * scale }')"; }
