#!/usr/bin/env bash
# bench/frames-sections.sh: builds the Release quirepress and converts HTML
# files with 1,000 inline frames and 10,000 nested additive sections, each
# section holding a paragraph, and reports each run's seconds and peak
# memory against the limit of 4 x input + 64 MiB. The anchor is the same
# paragraphs without any frame or section.
#
# Layouts: "frames-first" declares every frame in the document's own part,
# then nests the sections (every snapshot holds the 1,000-frame tree);
# "interleaved" declares one frame every ten sections, deeper and deeper
# (each frame changes the tree of its own snapshot).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
cmake --build "$build" --target quirepress -j3 >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"

generate() {
python3 - "$1" "$2" <<'EOF'
import sys
path, layout = sys.argv[1], sys.argv[2]
frames, sections = 1000, 10000
displays = ("top", "bottom", "left", "right")
def frame(n):
    d = displays[n % 4]
    breadth = ' breadth="20%"' if d in ("left", "right") else ""
    return (f'<zel:slave-frame name="pane{n}" display="{d}"{breadth}>'
            f'<p>Pane {n} of the book.</p></zel:slave-frame>\n')
out = ["<html><head><title>Frames and sections</title></head><body>\n"]
if layout == "frames-first":
    out += [frame(n) for n in range(frames)]
for s in range(sections):
    if layout == "interleaved" and s % (sections // frames) == 0:
        out.append(frame(s // (sections // frames)))
    if layout != "plain":
        out.append("<zel:section>")
    out.append(f"<p>Section {s}: the lamp keeper writes the ledger.</p>\n")
if layout != "plain":
    out.append("</zel:section>" * sections)
out.append("\n</body></html>\n")
open(path, "w").write("".join(out))
EOF
}

run() {
  local layout="$1"
  local input="$work/$layout.html"
  generate "$input" "$layout"
  local status=0
  TMPDIR="$work/tmp" /usr/bin/time -v -o "$work/time.txt" "$build/apps/quirepress/quirepress" "$input" -c1 \
    >"$work/run.txt" || status=$?
  local seconds peak bytes
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time.txt")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  bytes=$(stat -c %s "$input")
  awk -v name="$layout" -v in_b="$bytes" -v s="$seconds" -v kb="$peak" -v rc="$status" 'BEGIN {
    limit = 4 * in_b / 1048576 + 64
    printf "%-13s input %.2f MiB, exit %d, %.2f s, peak memory %.1f MiB (limit %.1f MiB)\n",
           name, in_b / 1048576, rc, s, kb / 1024, limit
  }'
  if [[ "$status" -ge 2 ]]; then tail -5 "$work/run.txt"; fi
  rm -f "$work/$layout.ruxa"
}

run plain
run frames-first
run interleaved
