#!/usr/bin/env bash
# The grid as a user meets it, under Xvfb: the program opens a folder named on the command line
# (spaces and non-ASCII letters in its path), shows the thumbnails, a left, right and middle click
# on a cell's rotate button moves no file, and a left click on a cell moves that photo into
# `rejected`. Screenshots are left in the work folder for a person to look at.
# Usage: scripts/e2e-grid.sh [path of the tolvanex binary [work folder, emptied first]]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/test/tolvanex-ui/tolvanex}")
if [ $# -ge 2 ]; then
  work=$2
  rm -rf "$work"
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/tolvanex-e2e-grid.XXXXXX)
fi
folder="$work/Fotos Sommer Ærø ünï"
shots="$work/shots"
mkdir -p "$folder" "$shots"
echo "work folder: $work"

# Eight photos of one solid colour each, oldest first in file order.
colours=("200 40 40" "40 200 40" "40 40 200" "200 200 40" "200 40 200" "40 200 200" "230 120 30" "120 30 230")
for i in "${!colours[@]}"; do
  read -r r g b <<<"${colours[$i]}"
  convert -size 600x400 "xc:rgb($r,$g,$b)" -quality 95 "$folder/IMG_$((1000 + i)).jpg"
  touch -d "2024-06-01 10:0$i:00" "$folder/IMG_$((1000 + i)).jpg"
done
before=$(cd "$folder" && find . -type f -printf '%s %P\n' | sort)

source scripts/time-scale.sh
source scripts/xvfb.sh
start_xvfb
export LOCALAPPDATA="$work/data"
export ASAN_OPTIONS=detect_leaks=0
"$bin" "$folder" >"$work/stdout.txt" 2>"$work/stderr.txt" &
pid=$!
trap 'kill $pid 2>/dev/null || true; kill $XVFB_PID 2>/dev/null || true' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

shot() { import -window root "$shots/$1.png"; }

# The bounding box (x0 y0 x1 y1) of the pixels of one photo's colour in a screenshot, or nothing.
find_colour() {
  python3 - "$shots/$1.png" "$2" <<'PY'
import re, subprocess, sys
data = subprocess.run(["convert", sys.argv[1], "ppm:-"], capture_output=True, check=True).stdout
# The header, then exactly one whitespace byte before the pixels (which may begin with one too).
header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
width, height = int(header.group(1)), int(header.group(2))
pixels = data[header.end():]
target = [int(v) for v in sys.argv[2].split()]
xs, ys = [], []
for y in range(0, height, 2):
    row = y * width * 3
    for x in range(0, width, 2):
        at = row + x * 3
        if all(abs(pixels[at + c] - target[c]) <= 14 for c in range(3)):
            xs.append(x)
            ys.append(y)
if len(xs) > 200:
    print(min(xs), min(ys), max(xs) + 1, max(ys) + 1)
PY
}

# Waits for the photo with colour index $1 to show; prints its box.
wait_for_cell() {
  local deadline=$((SECONDS + $(scaled 60))) box
  while ((SECONDS < deadline)); do
    shot "wait"
    box=$(find_colour wait "${colours[$1]}")
    if [ -n "$box" ]; then
      echo "$box"
      return 0
    fi
    sleep 0.5
  done
  return 1
}

tree() { (cd "$folder" && find . -type f -printf '%s %P\n' | sort); }

box=$(wait_for_cell 7) || fail "the thumbnails did not appear"
# Every thumbnail, however long a loaded machine takes to decode the others.
missing=() deadline=$((SECONDS + $(scaled 60)))
while :; do
  shot "1-thumbnails"
  missing=()
  for i in "${!colours[@]}"; do
    [ -n "$(find_colour 1-thumbnails "${colours[$i]}")" ] || missing+=("$i")
  done
  ((${#missing[@]} == 0)) && break
  ((SECONDS < deadline)) || fail "photos ${missing[*]} are not shown"
  sleep 0.5
done
echo "thumbnails shown"

# The third photo's rotate button: 6 points in from its cell's bottom-left corner, 28 wide.
read -r x0 y0 x1 y1 < <(wait_for_cell 2)
rx=$((x0 + 6 + 14))
ry=$((y1 - 6 - 14))
for button in 3 2 1; do
  xdotool mousemove "$rx" "$ry"
  pause_for 0.4
  xdotool click "$button"
  pause_for 1.2
  shot "2-rotate-button-$button"
  [ "$(tree)" = "$before" ] || fail "a click with button $button on the rotate button moved a file"
done
echo "rotate button: no file moved"

# The left click turned the photo: its cell is now upright (narrower than high), once a loaded
# machine has drawn it so.
deadline=$((SECONDS + $(scaled 60)))
while :; do
  read -r x0 y0 x1 y1 < <(wait_for_cell 2)
  ((x1 - x0 < y1 - y0)) && break
  ((SECONDS < deadline)) || fail "the rotate button's left click did not turn the photo ($x0 $y0 $x1 $y1)"
  sleep 0.5
done
echo "rotate button: the photo turned"

# A left click on the middle of the second photo rejects it.
read -r x0 y0 x1 y1 < <(wait_for_cell 1)
xdotool mousemove $(((x0 + x1) / 2)) $(((y0 + y1) / 2))
pause_for 0.4
xdotool click 1
deadline=$((SECONDS + $(scaled 60)))
until [ -f "$folder/rejected/IMG_1001.jpg" ] || ((SECONDS > deadline)); do sleep 0.2; done
# Until the grid without it is drawn.
deadline=$((SECONDS + $(scaled 60)))
until shot "3-after-reject" && [ -z "$(find_colour 3-after-reject "${colours[1]}")" ] || ((SECONDS > deadline)); do
  sleep 0.5
done
[ -f "$folder/rejected/IMG_1001.jpg" ] || fail "the clicked photo was not moved into rejected"
after=$(tree)
expected=$(echo "$before" | sed 's| IMG_1001.jpg$| rejected/IMG_1001.jpg|' | sort)
[ "$after" = "$expected" ] || fail "the file tree is not the expected one:"$'\n'"$after"
[ -z "$(find_colour 3-after-reject "${colours[1]}")" ] || fail "the rejected photo is still shown"
echo "left click: the photo moved into rejected, nothing else changed"

kill -0 $pid 2>/dev/null || fail "the program ended early: $(cat "$work/stderr.txt")"
kill $pid
wait $pid 2>/dev/null || true

# A folder that does not exist, with no other folder known: the empty state, and the engine's
# error in the red status line.
export LOCALAPPDATA="$work/data-empty"
"$bin" "$work/no such folder" >"$work/stdout-empty.txt" 2>"$work/stderr-empty.txt" &
pid=$!
deadline=$((SECONDS + $(scaled 30)))
until [ -n "$(shot empty; find_colour empty "248 81 73")" ] || ((SECONDS > deadline)); do sleep 0.5; done
pause_for 1
shot "4-empty-state-with-error"
[ -n "$(find_colour 4-empty-state-with-error "248 81 73")" ] || fail "no red status line"
echo "empty state: shown with the error in red"
echo "PASS (screenshots in $shots)"
