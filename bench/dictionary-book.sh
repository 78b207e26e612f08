#!/usr/bin/env bash
# bench/dictionary-book.sh [MEGABYTES]: builds the Release quirepress and
# converts, with -c1, first the plain HTML book of bench/html-book.sh (the
# anchor) and then a dictionary of 5,000 entries per MEGABYTE (default 20:
# 100,000 entries, about 20 MB), each with a headword, an idx:infl group of
# two forms, an "infl" attribute form and a key. Prints each run's seconds, MB/s and peak
# memory, and the dictionary's time against the anchor's.
# Targets: at most 3 x the anchor's time; peak memory under 4 x the input +
# 256 MiB.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
megabytes="${1:-20}"

# The anchor, in the same run (it builds the Release program too).
anchor_output="$("$root/bench/html-book.sh" "$megabytes")"
echo "$anchor_output"
anchor_seconds=$(echo "$anchor_output" | awk '/^whole run/ {print $3}')

build="$root/build/release"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
book="$work/dictionary.html"

python3 - "$book" "$megabytes" <<'PYEOF'
import sys
path, megabytes = sys.argv[1], int(sys.argv[2])
count = megabytes * 5000
syllables = "ka lo mi ren tu sa vel dor ni pa gre tho lun mar es bi".split()
words = ("lamp tide keeper ledger winter harbour signal beacon gallery storm rope "
         "chart compass lantern shore island north wind boat night").split()
def headword(n):
    s, k = "", n + 1
    while k:
        s += syllables[k % len(syllables)]
        k //= len(syllables)
    return s
with open(path, "w") as out:
    out.write("<html><head><title>Benchmark Dictionary</title></head><body>\n")
    for n in range(count):
        h = headword(n)
        sense = " ".join(words[(n * 7 + k * 3) % len(words)] for k in range(2))
        out.write(f'<idx:entry name="w"><idx:orth infl="{h}ed">{h}<idx:infl>'
                  f'<idx:iform name="pl" value="{h}s"/><idx:iform name="pt" value="{h}ing"/></idx:infl></idx:orth>'
                  f' {sense}.<idx:key name="t" value="{words[n % len(words)]}"/></idx:entry>\n')
    out.write("</body></html>\n")
print(f"{count} entries", file=sys.stderr)
PYEOF

input_bytes=$(stat -c %s "$book")
set +e
TMPDIR="$work/tmp" /usr/bin/time -v -o "$work/time.txt" "$build/apps/quirepress/quirepress" "$book" -c1 >"$work/run.txt"
status=$?
set -e
seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time.txt")
peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
output_bytes=$(stat -c %s "${book%.html}.ruxa" 2>/dev/null || echo 0)
echo "== dictionary"
tail -n 3 "$work/run.txt"
awk -v in_b="$input_bytes" -v out_b="$output_bytes" -v s="$seconds" -v kb="$peak_kb" -v rc="$status" -v a="$anchor_seconds" 'BEGIN {
  mb = in_b / 1e6
  limit = 4 * in_b / 1048576 + 256
  printf "input %.1f MB, book %.1f MB, exit code %d\n", mb, out_b / 1e6, rc
  printf "whole run %.2f s, %.1f MB/s\n", s, (s > 0 ? mb / s : 0)
  printf "peak memory %.1f MiB (limit 4 x input + 256 MiB = %.1f MiB)\n", kb / 1024, limit
  printf "dictionary / anchor time: %.2f (target at most 3)\n", (a > 0 ? s / a : 0)
}'
