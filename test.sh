#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

# Taken before anything of this run loads the machine.
source scripts/time-scale.sh
echo "time scale of the tests' limits: $TOLVANEX_TEST_TIME_SCALE (load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores)"

./scripts/install-deps.sh

jobs=$(nproc)
build=build/test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTOLVANEX_SANITIZE=ON -DTOLVANEX_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"

# Short fuzz runs of the file-structure parsers (clang only).
if command -v clang++ >/dev/null; then ./scripts/run-fuzz.sh 10; fi

# Tests that open windows share one virtual X server.
source scripts/xvfb.sh
start_xvfb

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout "$(scaled 300)"

# The same tree against the toolkits other distributions ship (GLFW 3.4 with Dear ImGui 1.90.1 and
# 1.92.2b), built from their source tarballs: in ../shared/third-party beside the clone, or in the
# folder TOLVANEX_TOOLKIT_SOURCES names.
toolkit_sources=${TOLVANEX_TOOLKIT_SOURCES:-../shared/third-party}
if [ -d "$toolkit_sources" ]; then
  ./scripts/toolkit-builds.sh "$toolkit_sources"
else
  echo "test.sh: skipped the builds against GLFW 3.4 with Dear ImGui 1.90.1 and 1.92.2b: no toolkit sources in $toolkit_sources"
fi
