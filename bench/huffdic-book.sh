#!/usr/bin/env bash
# bench/huffdic-book.sh [MEGABYTES [RUNS]]: builds the Release quirepress
# and converts three HTML books with -c1 (PalmDOC) and -c2 (Huffman
# dictionary), RUNS times each (default 3), the two levels in turn, so that
# a busy machine slows both alike; it reports the median seconds (and the
# range), the highest peak memory, book sizes and whether -c2 compressed or
# fell back:
#   natural  about MEGABYTES (default 10) of natural text: the changelogs
#            under /usr/share/doc and the license texts, by sorted path;
#   repeated the book of html-book.sh (20 sentences repeated), same size;
#   equals   the natural book with 100 KB of "=" in its middle.
# Targets: -c2 within 10 x the -c1 time on the natural book with a smaller
# book, peak memory under 32 x the text + 128 MB; the other two within 30 x
# their -c1 time. The targets hold for two processors: on a machine with
# more, run the script under "taskset -c 0,1" (the compressor uses the
# processors it is given). bench/huffdic-shapes.sh runs the compressor
# alone on texts of awkward shapes (runs of one byte, short periods, random
# bytes).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
megabytes="${1:-10}"
runs="${2:-3}"
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
    echo "huffdic-book.sh: RUNS must be a whole number from 1, not '$runs'" >&2
    exit 2
fi
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
cmake --build "$build" --target quirepress -j3 >/dev/null
quirepress="$build/apps/quirepress/quirepress"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"

python3 - "$work" "$megabytes" <<'EOF'
import gzip, html, os, sys
work, megabytes = sys.argv[1], int(sys.argv[2])
target = megabytes * 1000 * 1000

def natural_texts():
    paths = []
    for top in ("/usr/share/doc", "/usr/share/common-licenses"):
        for folder, _, names in os.walk(top):
            for name in names:
                path = os.path.join(folder, name)
                if top.endswith("licenses") or name.startswith("changelog"):
                    if os.path.isfile(path) and not os.path.islink(path):
                        paths.append(path)
    for path in sorted(paths):
        try:
            data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
        except OSError:
            continue
        yield path, data.decode("utf-8", "replace")

def write_natural(path, middle=""):
    with open(path, "w", encoding="utf-8") as out:
        out.write("<html><head><title>Changelogs</title></head><body>\n")
        size, half_done = 0, False
        for name, text in natural_texts():
            if size >= target:
                break
            if middle and not half_done and size >= target // 2:
                out.write("<p>" + middle + "</p>\n")
                half_done = True
            block = "<h2>" + html.escape(name) + "</h2>\n" + "".join(
                "<p>" + html.escape(para) + "</p>\n" for para in text.split("\n\n") if para.strip())
            out.write(block)
            size += len(block)
        out.write("</body></html>\n")

def write_repeated(path):
    words = ("lamp tide keeper ledger winter harbour signal beacon gallery storm rope "
             "chart compass lantern shore island north wind boat night").split()
    def sentence(n):
        return " ".join(words[(n * 7 + k * 3) % len(words)] for k in range(12)).capitalize() + "."
    with open(path, "w") as out:
        out.write("<html><head><title>Benchmark Book</title></head><body>\n")
        size, chapter = 0, 0
        while size < target:
            parts = [f"<h2 id=\"c{chapter}\">Chapter {chapter}</h2>\n"]
            for p in range(20):
                text = " ".join(sentence(chapter + p + s) for s in range(6))
                parts.append(f"<p>{text}</p>\n")
            block = "".join(parts)
            out.write(block)
            size += len(block)
            chapter += 1
        out.write("</body></html>\n")

write_natural(os.path.join(work, "natural.html"))
write_repeated(os.path.join(work, "repeated.html"))
write_natural(os.path.join(work, "equals.html"), "=" * 100000)
EOF

run() {  # book compression -> "seconds peak_kb book_bytes exit compressed cpu_seconds"
    local book="$1" level="$2" name
    name="$(basename "$book" .html)"
    rm -f "$work/$name.ruxa"
    set +e
    (cd "$work" && TMPDIR="$work/tmp" /usr/bin/time -v -o "$work/time.txt" "$quirepress" "$book" "-c$level" -verbose \
        >"$work/run-$name-$level.txt" 2>&1)
    local status=$?
    set -e
    local seconds peak bytes compressed cpu
    seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time.txt")
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    bytes=$(stat -c %s "$work/$name.ruxa" 2>/dev/null || echo 0)
    compressed=$(grep -c "Advanced compression successful" "$work/run-$name-$level.txt" || true)
    cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$work/time.txt")
    echo "$seconds $peak $bytes $status $compressed $cpu"
}

# The median of numbers on standard input, and their range.
summary() { sort -g | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR]}'; }

for name in natural repeated equals; do
    book="$work/$name.html"
    text_bytes=$(stat -c %s "$book")
    : >"$work/runs-1.txt"
    : >"$work/runs-2.txt"
    for ((i = 0; i < runs; i++)); do
        run "$book" 1 >>"$work/runs-1.txt"
        run "$book" 2 >>"$work/runs-2.txt"
    done
    read -r s1 s1lo s1hi <<<"$(cut -d' ' -f1 "$work/runs-1.txt" | summary)"
    read -r s2 s2lo s2hi <<<"$(cut -d' ' -f1 "$work/runs-2.txt" | summary)"
    read -r u1 _ _ <<<"$(cut -d' ' -f6 "$work/runs-1.txt" | summary)"
    read -r u2 _ _ <<<"$(cut -d' ' -f6 "$work/runs-2.txt" | summary)"
    read -r _ _ m1 <<<"$(cut -d' ' -f2 "$work/runs-1.txt" | summary)"
    read -r _ _ m2 <<<"$(cut -d' ' -f2 "$work/runs-2.txt" | summary)"
    # Sizes, exits and the way -c2 went, of the last run of each.
    read -r _ _ b1 e1 _ _ <<<"$(tail -n 1 "$work/runs-1.txt")"
    read -r _ _ b2 e2 c2 _ <<<"$(tail -n 1 "$work/runs-2.txt")"
    awk -v n="$name" -v t="$text_bytes" -v r="$runs" -v s1="$s1" -v s1lo="$s1lo" -v s1hi="$s1hi" -v m1="$m1" \
        -v b1="$b1" -v e1="$e1" -v u1="$u1" -v s2="$s2" -v s2lo="$s2lo" -v s2hi="$s2hi" -v m2="$m2" -v b2="$b2" \
        -v e2="$e2" -v c2="$c2" -v u2="$u2" 'BEGIN {
      printf "%s: input %.1f MB, medians of %d runs (range)\n", n, t / 1e6, r
      printf "  -c1 %.2f s (%.2f to %.2f; CPU %.2f s), peak %.1f MiB, book %.2f MB, exit %d\n", s1, s1lo, s1hi, u1,
             m1 / 1024, b1 / 1e6, e1
      how = "fell back to PalmDOC"
      if (c2 > 0) how = "Huffman dictionary"
      printf "  -c2 %.2f s (%.2f to %.2f; CPU %.2f s), peak %.1f MiB, book %.2f MB, exit %d, %s\n", s2, s2lo, s2hi,
             u2, m2 / 1024, b2 / 1e6, e2, how
      printf "  time ratio %.1f x (CPU %.1f x), size ratio %.3f, memory limit %.1f MiB\n", (s1 > 0 ? s2 / s1 : 0),
             (u1 > 0 ? u2 / u1 : 0),
             (b1 > 0 ? b2 / b1 : 0), 32 * t / 1048576 + 128
    }'
done
