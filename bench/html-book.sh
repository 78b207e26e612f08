#!/usr/bin/env bash
# bench/html-book.sh [MEGABYTES]: builds the Release quirepress, generates an
# HTML book of about MEGABYTES (default 20) with chapters, links between
# them and lists, converts it with -c1 (PalmDOC) and reports the whole run's
# seconds, its throughput and its peak memory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
megabytes="${1:-20}"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
cmake --build "$build" --target quirepress -j3 >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
book="$work/book.html"

python3 - "$book" "$megabytes" <<'EOF'
import sys
path, megabytes = sys.argv[1], int(sys.argv[2])
target = megabytes * 1000 * 1000
words = ("lamp tide keeper ledger winter harbour signal beacon gallery storm rope "
         "chart compass lantern shore island north wind boat night").split()
def sentence(n):
    return " ".join(words[(n * 7 + k * 3) % len(words)] for k in range(12)).capitalize() + "."
with open(path, "w") as out:
    out.write("<html><head><title>Benchmark Book</title>"
              "<meta name=\"Author\" content=\"First Writer; Second Writer\"></head><body>\n")
    size, chapter = 0, 0
    while size < target:
        parts = [f"<h2 id=\"c{chapter}\">Chapter {chapter}</h2>\n"]
        for p in range(20):
            text = " ".join(sentence(chapter + p + s) for s in range(6))
            link = f" See <a href=\"#c{(chapter * 7 + p) % (chapter + 1)}\">an earlier chapter</a>." if p % 4 == 0 else ""
            parts.append(f"<p>{text}{link}</p>\n")
            if p % 7 == 3:
                items = "".join(f"<li>{sentence(chapter + p + i)}</li>" for i in range(5))
                parts.append(f"<ul>{items}</ul>\n<ol>{items}</ol>\n")
        parts.append("<zel:pagebreak/>\n")
        block = "".join(parts)
        out.write(block)
        size += len(block)
        chapter += 1
    out.write("</body></html>\n")
EOF

input_bytes=$(stat -c %s "$book")
set +e
TMPDIR="$work/tmp" /usr/bin/time -v -o "$work/time.txt" "$build/apps/quirepress/quirepress" "$book" -c1 >"$work/run.txt"
status=$?
set -e
seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time.txt")
peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
output_bytes=$(stat -c %s "$work/book.ruxa" 2>/dev/null || echo 0)
tail -n 3 "$work/run.txt"
awk -v in_b="$input_bytes" -v out_b="$output_bytes" -v s="$seconds" -v kb="$peak_kb" -v rc="$status" 'BEGIN {
  mb = in_b / 1e6
  limit = 4 * in_b / 1048576 + 64
  printf "input %.1f MB, book %.1f MB, exit code %d\n", mb, out_b / 1e6, rc
  printf "whole run %.2f s, %.1f MB/s\n", s, (s > 0 ? mb / s : 0)
  printf "peak memory %.1f MiB (limit 4 x input + 64 MiB = %.1f MiB)\n", kb / 1024, limit
}'
