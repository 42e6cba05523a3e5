#!/usr/bin/env bash
# Installs what is missing, builds in release mode and starts Tolvanex on FOLDER
# (without one: on a fresh temporary folder; a generated demo folder comes with the window).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVANEX_TESTS=OFF -DTOLVANEX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tolvanex

folder=${1:-$(mktemp -d "${TMPDIR:-/tmp}/tolvanex-demo.XXXXXX")}
exec "$build/tolvanex-ui/tolvanex" "$folder"
