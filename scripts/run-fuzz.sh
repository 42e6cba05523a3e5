#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each for a bounded time, starting from
# its seed corpus (new inputs go to a temporary folder; the seeds stay as they are).
# Usage: scripts/run-fuzz.sh [seconds per target, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
if ! command -v clang++ >/dev/null; then
  echo "run-fuzz.sh: clang++ is not installed, fuzzing skipped"
  exit 0
fi

build=build/fuzz
cmake -S fuzz -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in exif preview bmp jpeg_scans settings; do
  mkdir -p "$work/$target"
  if ! "$build/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/${target}-" "$work/$target" "fuzz/corpus/$target" >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log" >&2
    echo "run-fuzz.sh: ${target}_fuzz failed; the input is in $build/" >&2
    exit 1
  fi
  echo "${target}_fuzz: $(grep -E '^Done [0-9]+ runs' "$work/$target.log" || echo done)"
done
