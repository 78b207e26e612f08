#!/usr/bin/env bash
# bench/photo-book.sh [COUNT] [RUNS]: a book of COUNT (default 12)
# photographs of 4000 x 3000 (generated as image-fit.sh does), converted
# whole by the Release quirepress with all processors and on two
# (taskset -c 0,1), beside the anchor in the same run: ImageMagick's convert
# resizing the same photos, one process per photo, with DCT-scaled decoding
# (-define jpeg:size=WxH, -resize WxH, -quality 75) to the sizes the book
# fitted. Runs alternate RUNS (default 3) times; medians of wall seconds,
# the ratio book / anchor (target: at most 0.5 with all processors) and
# peak memory.
# QP_BEFORE=path/to/an/older/quirepress times that binary in the same runs.
# Also: every picture within its budget, the sources archive read back by
# unzip -t, and how far the DCT-scaled pictures lie from full decodes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
count="${1:-12}"
runs="${2:-3}"
build="$root/build/release"
cmake -S "$root" -B "$build" -DQP_BENCH=ON -DQP_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target quirepress ImageFitTool -j3 >/dev/null
program="$build/apps/quirepress/quirepress"
tool="$build/bench/ImageFitTool"
magick=/usr/bin/convert-im6.q16
[[ -x "$magick" ]] || magick=convert
budget=131072  # the book's default image budget

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
book="$work/book"
"$tool" photos "$book" "$count" >/dev/null
{
  echo '<html><head><title>Photographs</title></head><body><h1>Photographs</h1>'
  for f in "$book"/*.jpg; do echo "<p>$(basename "$f")</p><p><img src=\"$(basename "$f")\"></p>"; done
  echo '</body></html>'
} >"$book/book.html"
"$tool" fit "$book" "$budget" 1 "$work/plan.txt" >/dev/null

# Wall seconds, with the peak memory in MiB after a colon (the book ends
# with exit code 1 when it warns, and time then writes a line before its
# figures).
seconds() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || true
  tail -1 "$work/time" | awk '{ printf "%s:%.0f", $1, $2 / 1024 }'
}
convert_loop() {
  while read -r file width height _; do
    "$magick" -define "jpeg:size=${width}x${height}" "$file" -resize "${width}x${height}" -quality 75 "$work/out.jpg"
  done <"$work/plan.txt"
}
export -f convert_loop
export magick work

declare -A wall
for ((r = 0; r < runs; r++)); do
  wall[book]+=" $(cd "$book" && seconds "$program" book.html -o book.ruxa)"
  wall[book2]+=" $(cd "$book" && seconds taskset -c 0,1 "$program" book.html -o book.ruxa)"
  if [[ -n "${QP_BEFORE:-}" ]]; then
    wall[before]+=" $(cd "$book" && seconds "$QP_BEFORE" book.html -o before.ruxa)"
    wall[before2]+=" $(cd "$book" && seconds taskset -c 0,1 "$QP_BEFORE" book.html -o before.ruxa)"
  fi
  wall[anchor]+=" $(seconds bash -c convert_loop)"
done
# The median of field $2 (1 seconds, 2 peak MiB) of the runs' figures.
median() { tr ' ' '\n' <<<"$1" | grep . | cut -d: -f"${2:-1}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
anchor=$(median "${wall[anchor]}")
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $count photos, $runs runs, medians of wall seconds"
printf '%-40s %8s %8s %9s\n' run seconds "/anchor" "peak_MiB"
for key in book book2 before before2 anchor; do
  [[ -n "${wall[$key]:-}" ]] || continue
  case $key in
    book) label="book, all processors" ;;
    book2) label="book, two processors" ;;
    before) label="book before, all processors" ;;
    before2) label="book before, two processors" ;;
    anchor) label="convert loop, DCT-scaled (anchor)" ;;
  esac
  m=$(median "${wall[$key]}")
  printf '%-40s %8.2f %8.2f %9s\n' "$label" "$m" "$(awk -v a="$m" -v b="$anchor" 'BEGIN { print a / b }')" \
    "$(median "${wall[$key]}" 2)"
done

# Every picture within its budget; the sources archive read back; with
# QP_BEFORE, how many pictures are byte for byte the older binary's.
python3 - "$book/book.ruxa" "$budget" "$work/srcs.zip" "$book/before.ruxa" <<'PY'
import os, struct, sys
def records(path):
    data = open(path, "rb").read()
    count = struct.unpack(">H", data[76:78])[0]
    offsets = [struct.unpack(">I", data[78 + 8 * i:82 + 8 * i])[0] for i in range(count)] + [len(data)]
    return [data[offsets[i]:offsets[i + 1]] for i in range(count)]
def is_picture(record):
    return record[:3] == b"\xff\xd8\xff" or record[:4] == b"GIF8"
pictures = over = 0
for record in records(sys.argv[1]):
    if is_picture(record):
        pictures += 1
        over += len(record) > int(sys.argv[2])
    if record[:4] == b"SRCS":
        open(sys.argv[3], "wb").write(record[16:])
print(f"pictures {pictures}, over the budget {over}")
if os.path.exists(sys.argv[4]):
    now = [r for r in records(sys.argv[1]) if is_picture(r)]
    before = [r for r in records(sys.argv[4]) if is_picture(r)]
    same = sum(a == b for a, b in zip(now, before))
    print(f"pictures the same as before's: {same} of {len(now)}")
PY
unzip -tq "$work/srcs.zip" | sed 's/^/sources archive: /'
"$tool" agree "$book" "$budget" | tail -3
