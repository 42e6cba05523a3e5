#!/usr/bin/env bash
# Installs what is missing, builds in release mode and starts Tolvanex on FOLDER; without one, on
# a demo folder of about forty generated photos, made fresh in a new temporary folder.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVANEX_TESTS=OFF -DTOLVANEX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tolvanex tolvanex_demo_folder

if [ $# -ge 1 ]; then
  folder=$1
else
  folder=$(mktemp -d "${TMPDIR:-/tmp}/tolvanex-demo.XXXXXX")
  echo "Making a demo folder in $folder"
  "$build/tools/tolvanex_demo_folder" "$folder"
fi
exec "$build/tolvanex-ui/tolvanex" "$folder"
