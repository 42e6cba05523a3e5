#!/usr/bin/env bash
# End-to-end runs of the harness modes against the real program under a virtual X server:
# the benchmark, the three session-probe runs and one that must fail, the diagnostic self-test
# and one that must fail. Each run gets a fresh copy of a generated photo folder (the runs move
# real files) and a fresh probe directory; the runs go one after another, never in parallel.
# Usage: scripts/e2e-harness.sh PATH-TO-tolvanex [benchmark] [session] [diagnostic]  (none named: all)
# With E2E_KEEP_DIR set, the folders and probe directories are copied there for a look afterwards.
set -euo pipefail

program=$(realpath "${1:?usage: e2e-harness.sh PATH-TO-tolvanex [benchmark] [session] [diagnostic]}")
shift
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(benchmark session diagnostic)
keep_dir=${E2E_KEEP_DIR:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvanex-e2e.XXXXXX")

source "$here/time-scale.sh"
source "$here/xvfb.sh"
start_xvfb
cleanup() {
  kill "$XVFB_PID" 2>/dev/null || true
  if [ -n "$keep_dir" ]; then mkdir -p "$keep_dir" && cp -a "$work"/. "$keep_dir"/; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The per-user data folder of every run: a harness run must never write there.
export LOCALAPPDATA="$work/localappdata"
mkdir -p "$LOCALAPPDATA"

# make_folder DIR COUNT WIDTH HEIGHT: COUNT distinct JPEGs, one minute apart in time.
make_folder() {
  local dir=$1 count=$2 width=$3 height=$4 i
  mkdir -p "$dir"
  for i in $(seq 1 "$count"); do
    local file
    file=$(printf '%s/IMG_%04d.jpg' "$dir" "$i")
    convert -size "${width}x${height}" \
      "gradient:rgb($((i * 37 % 256)),$((i * 91 % 256)),$((200 - i * 5 % 200)))-rgb($((255 - i * 13 % 256)),$((i * 53 % 256)),40)" \
      -quality 85 "$file"
    # Photos without EXIF are ordered by their last-write times.
    touch -d "@$((1700000000 + i * 60))" "$file"
  done
}

# make_dated_folder DIR COUNT WIDTH HEIGHT: COUNT distinct camera JPEGs whose EXIF capture times
# are a minute apart in name order, all written in the same second (as copied from a card). Until
# they are probed the engine lists them in path order with the shape of 3:2, so the provisional
# listing and the capture-time order lay out differently for any other shape.
make_dated_folder() {
  local dir=$1 count=$2 width=$3 height=$4 i
  mkdir -p "$dir"
  for i in 1 2 3 4 5 6; do
    convert -size "${width}x${height}" "gradient:rgb($((i * 40)),90,$((250 - i * 30)))-rgb(30,$((i * 35)),60)" \
      -quality 85 "$dir/base-$i.jpg"
  done
  # Each copy gets its own EXIF block, so that no two files are the same bytes.
  python3 - "$dir" "$count" <<'PY'
import os, struct, sys
folder, count = sys.argv[1], int(sys.argv[2])
def exif(when):
    # Little-endian TIFF: IFD0 with the Exif IFD pointer, the Exif IFD with DateTimeOriginal.
    date = when.encode() + b"\0"
    tiff = b"II*\0" + struct.pack("<I", 8)
    tiff += struct.pack("<HHHII", 1, 0x8769, 4, 1, 26) + struct.pack("<I", 0)
    tiff += struct.pack("<HHHII", 1, 0x9003, 2, len(date), 44) + struct.pack("<I", 0) + date
    body = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
bases = [open(os.path.join(folder, f"base-{i}.jpg"), "rb").read() for i in range(1, 7)]
for n in range(1, count + 1):
    base = bases[n % 6]
    minutes = 9 * 60 + n
    stamp = f"2024:06:01 {minutes // 60:02d}:{minutes % 60:02d}:00"
    with open(os.path.join(folder, f"IMG_{n:04d}.JPG"), "wb") as out:
        out.write(base[:2] + exif(stamp) + base[2:])
PY
  rm "$dir"/base-*.jpg
}

# fresh_copy NAME SOURCE: a copy of SOURCE (times kept) under the work folder.
fresh_copy() {
  rm -rf "${work:?}/$1"
  cp -a "$2" "$work/$1"
  echo "$work/$1"
}

# file_list DIR: every file below DIR with its size, for "nothing lost, nothing replaced".
file_list() { (cd "$1" && find . -type f -printf '%P %s\n' | sort); }

# run MODE FOLDER PROBE LIMIT: the program in a harness mode; its exit code is checked. LIMIT (in
# seconds, scaled) only stops a run that hangs: the modes keep their own clocks, and a loaded
# machine is slow.
run() {
  local mode=$1 folder=$2 probe=$3 limit=$4 code=0
  timeout --kill-after=5 "$(scaled "$limit")" "$program" "$mode" "$folder" "$probe" >"$probe.log" 2>&1 || code=$?
  if [ "$code" -ne 0 ]; then
    fail "$mode on $(basename "$folder") exited with $code"
    sed -n 1,40p "$probe.log" >&2
  fi
}

expect_file() { [ -f "$1" ] || fail "missing $(basename "$1") in $(basename "$(dirname "$1")")"; }
expect_no_file() { [ ! -e "$1" ] || fail "unexpected $(basename "$1"): $(head -c 300 "$1")"; }

make_folder "$work/gen-24" 24 1500 1000
make_folder "$work/gen-a" 30 900 600
make_folder "$work/gen-b" 8 900 600
make_folder "$work/gen-6" 6 1200 800
make_folder "$work/gen-2" 2 1200 800
make_dated_folder "$work/gen-dated" 300 1200 900

# --- Benchmark: its figures are advisory on a slow machine, its report and its end are not.
benchmark() {
  echo "== benchmark"
  folder=$(fresh_copy bench-photos "$work/gen-24")
  probe="$work/bench-probe"
  TOLVANEX_BUDGET_SCALE=1000 run --benchmark "$folder" "$probe" 300
  report="$probe/performance.txt"
  expect_file "$report"
  if [ -f "$report" ]; then
    cat "$report"
    pattern='^Grid entries: 50000\n'
    for label in "Provisional catalog" "First preview" "First viewport" "Final metadata" "List construction" \
      "Rendered frame CPU p95" "Frame interval p95" "Preloaded next image"; do
      pattern+="$label: [0-9]+\\.[0-9]{3} ms\\n"
    done
    pattern+='Animations loaded: 0\nCache: runtime\n$'
    grep -Pzq "$pattern" "$report" || fail "performance.txt is not the 11-line report"
    if [ -f "$probe/PASS.txt" ]; then
      cmp -s "$report" "$probe/PASS.txt" || fail "PASS.txt differs from performance.txt"
      expect_no_file "$probe/FAIL.txt"
    elif [ -f "$probe/FAIL.txt" ]; then
      cmp -s "$report" "$probe/FAIL.txt" || fail "FAIL.txt is not the report: $(cat "$probe/FAIL.txt")"
      echo "note: the benchmark missed a limit even at budget scale 1000 (advisory)"
    else
      fail "the benchmark wrote no verdict"
    fi
  fi
  [ "$(file_list "$folder")" = "$(file_list "$work/gen-24")" ] || fail "the benchmark changed its folder"
}

# --- Session probe: store and restore on folder A, then the other folder B, in one probe directory.
session() {
  echo "== session probe"
  folder_a=$(fresh_copy session-a "$work/gen-a")
  folder_b=$(fresh_copy session-b "$work/gen-b")
  probe="$work/session-probe"
  mkdir -p "$probe"
  for step in "--session-store $folder_a" "--session-restore $folder_a" "--session-other $folder_b"; do
    read -r mode folder <<<"$step"
    run "$mode" "$folder" "$probe" 180
    expect_file "$probe/${mode#--}.PASS.txt"
    expect_no_file "$probe/FAIL.txt"
    [ -f "$probe/${mode#--}.PASS.txt" ] && cat "$probe/${mode#--}.PASS.txt" && echo
  done
  [ "$(file_list "$folder_a")" = "$(file_list "$work/gen-a")" ] || fail "the session probe changed folder A"

  # Camera photos with capture times: the restore comes back at the stored offset and record,
  # with the thumbnails decoded afresh when storing and taken from the cache when restoring.
  folder=$(fresh_copy session-dated "$work/gen-dated")
  probe="$work/session-dated-probe"
  mkdir -p "$probe"
  for mode in --session-store --session-restore; do
    run "$mode" "$folder" "$probe" 180
    expect_file "$probe/${mode#--}.PASS.txt"
    expect_no_file "$probe/FAIL.txt"
  done
  if [ -f "$probe/session-store.PASS.txt" ] && [ -f "$probe/session-restore.PASS.txt" ]; then
    stored=$(sed 's/^--session-store: //' "$probe/session-store.PASS.txt")
    restored=$(sed 's/^--session-restore: //' "$probe/session-restore.PASS.txt")
    [ "$stored" = "$restored" ] || fail "restored elsewhere: stored $stored, restored $restored"
    echo "dated: $restored"
  fi
  [ "$(file_list "$folder")" = "$(file_list "$work/gen-dated")" ] || fail "the session probe changed the dated folder"

  # A restore run with nothing stored before it must fail: no window record came back.
  probe="$work/session-fail-probe"
  mkdir -p "$probe"
  run --session-restore "$(fresh_copy session-c "$work/gen-a")" "$probe" 180
  expect_no_file "$probe/session-restore.PASS.txt"
  expect_file "$probe/FAIL.txt"
  if [ -f "$probe/FAIL.txt" ]; then
    grep -q '^--session-restore: result=false, ' "$probe/FAIL.txt" || fail "unexpected FAIL.txt: $(cat "$probe/FAIL.txt")"
  fi
}

# --- Diagnostic self-test on six landscape photos: the exact PASS text, and every photo back.
diagnostic() {
  echo "== diagnostic"
  folder=$(fresh_copy diagnostic-photos "$work/gen-6")
  probe="$work/diagnostic-probe"
  run --diagnostic "$folder" "$probe" 300
  pass_text="Keyboard, batch click, undo, full screen, zoom, rotation, resize/UI scale, collapse, shortcut editing/conflicts/persistence/dispatch keep/reject-all icons very large thumbnails, Ctrl+wheel, rotate on photo, decision glow and mouse swap notice verified"
  expect_file "$probe/PASS.txt"
  [ ! -f "$probe/PASS.txt" ] || [ "$(cat "$probe/PASS.txt")" = "$pass_text" ] || fail "PASS.txt holds: $(cat "$probe/PASS.txt")"
  [ ! -f "$probe/PASS.txt" ] || [ "$(stat -c %s "$probe/PASS.txt")" -eq 251 ] || fail "PASS.txt is not 251 bytes"
  expect_no_file "$probe/FAIL.txt"
  for stage in 1 3 5 7 9 11 13 15 26 32 44 49 53; do expect_file "$probe/screen-$stage.png"; done
  [ "$(file_list "$folder" | grep -v /)" = "$(file_list "$work/gen-6")" ] || fail "the diagnostic did not put every photo back"
  [ -z "$(find "$folder" -mindepth 2 -type f)" ] || fail "photos left in keep or rejected: $(find "$folder" -mindepth 2 -type f)"

  # Two photos cannot be batch-rejected three at a time: the run must fail at stage 7.
  folder=$(fresh_copy diagnostic-two "$work/gen-2")
  probe="$work/diagnostic-fail-probe"
  run --diagnostic "$folder" "$probe" 300
  expect_no_file "$probe/PASS.txt"
  expect_file "$probe/FAIL.txt"
  if [ -f "$probe/FAIL.txt" ]; then
    grep -q '^Stage 7 failed: photos 2, history 0, viewer false, zoom false$' "$probe/FAIL.txt" ||
      fail "unexpected FAIL.txt: $(cat "$probe/FAIL.txt")"
  fi
  [ "$(file_list "$folder" | grep -v /)" = "$(file_list "$work/gen-2")" ] || fail "the failing diagnostic lost a photo"
}

for suite in "${suites[@]}"; do
  case $suite in
    benchmark | session | diagnostic) "$suite" ;;
    *) echo "unknown suite: $suite" >&2; exit 2 ;;
  esac
done

[ -z "$(ls -A "$LOCALAPPDATA")" ] || fail "a harness run wrote into the per-user data folder: $(ls -A "$LOCALAPPDATA")"

if [ "$failures" -ne 0 ]; then
  echo "e2e-harness: $failures failure(s)" >&2
  exit 1
fi
echo "e2e-harness: all runs passed"
