#!/usr/bin/env bash
# bench/css-sheet.sh [MEGABYTES]: builds the Release quirepress, generates a
# style sheet of about MEGABYTES (default 20) of "a{}" rule sets, dumps it
# (quirepress sheet.css) and reports the run's seconds and peak memory
# beside the bound it must stay under: 64 MiB + 32 times the sheet's size.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
megabytes="${1:-20}"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
cmake --build "$build" --target quirepress -j3 >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sheet="$work/sheet.css"
python3 -c "import sys; sys.stdout.write('a{}' * ($megabytes * 1024 * 1024 // 3))" >"$sheet"
bytes=$(stat -c %s "$sheet")

/usr/bin/time -v "$build/apps/quirepress/quirepress" "$sheet" >"$work/run.log" 2>"$work/time.log"
peak_kib=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time.log")
seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.log")
bound_kib=$(( 64 * 1024 + 32 * bytes / 1024 ))
echo "sheet: $bytes bytes of a{} rule sets; dump: $(stat -c %s "$work/dump.css") bytes"
echo "wall clock: $seconds"
echo "peak memory: $peak_kib KiB (bound: $bound_kib KiB)"
[ "$peak_kib" -lt "$bound_kib" ]
