#!/usr/bin/env bash
# bench/html-book.sh [MEGABYTES]: builds the Release quirepress, generates an
# HTML book of about MEGABYTES (default 20) with chapters, links between
# them and lists, converts it with -c1 (PalmDOC) and reports the whole run's
# seconds, its throughput and its peak memory.
#
# bench/html-book.sh --css [MEGABYTES]: converts the plain book (the anchor)
# and the same book styled by a linked 2,000-rule sheet (a class on every
# paragraph and list item, ids on headings, an inline style on every tenth
# paragraph) and prints both; then the hostile runs: 100,000 rule sets that
# all match "p" over 200,000 paragraphs, 20,000 rule sets by id over as many
# paragraphs with distinct ids, and a file of unclosed styled spans
# converted with and without its sheet.
#
# bench/html-book.sh --scripts [MEGABYTES]: converts the plain book (the
# anchor) and the same book with an onclick on about every tenth element
# and an inline script with two global functions in every chapter, and
# prints both and their ratio.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
css=0
scripts=0
if [[ "${1:-}" == "--css" ]]; then
  css=1
  shift
elif [[ "${1:-}" == "--scripts" ]]; then
  scripts=1
  shift
fi
megabytes="${1:-20}"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
cmake --build "$build" --target quirepress -j3 >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
book="$work/book.html"

generate() {
python3 - "$1" "$megabytes" "$2" "${3:-0}" <<'EOF'
import sys
path, megabytes, styled = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
scripted = sys.argv[4] == "1"
target = megabytes * 1000 * 1000
words = ("lamp tide keeper ledger winter harbour signal beacon gallery storm rope "
         "chart compass lantern shore island north wind boat night").split()
def sentence(n):
    return " ".join(words[(n * 7 + k * 3) % len(words)] for k in range(12)).capitalize() + "."
with open(path, "w") as out:
    sheet = "<link rel=\"stylesheet\" type=\"text/css\" href=\"book.css\">" if styled else ""
    out.write("<html><head><title>Benchmark Book</title>"
              "<meta name=\"Author\" content=\"First Writer; Second Writer\">" + sheet + "</head><body>\n")
    cls = (lambda n: f" class=\"k{n % 50}\"") if styled else (lambda n: "")
    size, chapter = 0, 0
    while size < target:
        click = (lambda n: f" onclick=\"f_c{chapter}_show(this, {n}) &amp;&amp; f_c{chapter}_count({n});\"") if scripted else (lambda n: "")
        parts = [f"<h2 id=\"c{chapter}\"{click(0)}>Chapter {chapter}</h2>\n"]
        if scripted:
            parts.append(f"<script type=\"text/javascript\">\n<!--\n// chapter {chapter}\n"
                         f"var c{chapter}_seen = 0;\n"
                         f"function f_c{chapter}_show(node, n) {{\n  /* mark the node */\n"
                         f"  node.className = 'seen' + n;\n  return true;\n}}\n"
                         f"function f_c{chapter}_count(n) {{\n  c{chapter}_seen = c{chapter}_seen + n; // total\n"
                         f"  if (c{chapter}_seen > 100) {{ c{chapter}_seen = 0; }}\n  return \"{{counted}}\";\n}}\n"
                         f"//-->\n</script>\n")
        for p in range(20):
            text = " ".join(sentence(chapter + p + s) for s in range(6))
            link = f" See <a href=\"#c{(chapter * 7 + p) % (chapter + 1)}\">an earlier chapter</a>." if p % 4 == 0 else ""
            inline = " style=\"text-indent: 1em; color: #333\"" if styled and p % 10 == 0 else ""
            onclick = click(p) if p % 4 == 1 else ""
            parts.append(f"<p{cls(p)}{inline}{onclick}>{text}{link}</p>\n")
            if p % 7 == 3:
                items = "".join(f"<li{cls(i + 7)}>{sentence(chapter + p + i)}</li>" for i in range(5))
                parts.append(f"<ul>{items}</ul>\n<ol>{items}</ol>\n")
        parts.append("<zel:pagebreak/>\n")
        block = "".join(parts)
        out.write(block)
        size += len(block)
        chapter += 1
    out.write("</body></html>\n")
EOF
}

# A linked sheet of 2,000 rule sets, about 200 of which match the book.
write_sheet() {
python3 - "$1" <<'EOF'
import sys
with open(sys.argv[1], "w") as out:
    out.write("@import url(\"extra.css\");\n/* the book's sheet */\n")
    for n in range(2000):
        if n % 10 == 0:
            k = n // 10
            sel = [f"p.k{k % 50}, li.k{k % 50}", f"#c{k % 100}", f".k{k % 50}", "a:link", f"h2#c{k % 100}"][k % 5]
        else:
            sel = f"div.other{n}, span#x{n}, .unused{n}"
        out.write(f"{sel} {{ color: #{n % 4096:03x}; margin-left: {n % 3}em; font-weight: {'bold' if n % 2 else 'normal'} }}\n")
        if n % 400 == 0:
            out.write("@media print { p { color: red } }\n/* comment */\n")
EOF
}

# Converts $1 and prints its figures under the label $2; sets last_seconds
# and last_peak_kb.
convert() {
  local input="$1" label="$2"
  local input_bytes
  input_bytes=$(stat -c %s "$input")
  set +e
  TMPDIR="$work/tmp" /usr/bin/time -v -o "$work/time.txt" "$build/apps/quirepress/quirepress" "$input" -c1 >"$work/run.txt"
  local status=$?
  set -e
  last_seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time.txt")
  last_peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  # CPU seconds (user + system): steadier than the wall clock on a busy machine.
  last_cpu=$(awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} END {print u + s}' "$work/time.txt")
  local output="${input%.html}.ruxa"
  local output_bytes
  output_bytes=$(stat -c %s "$output" 2>/dev/null || echo 0)
  echo "== $label"
  tail -n 3 "$work/run.txt"
  awk -v in_b="$input_bytes" -v out_b="$output_bytes" -v s="$last_seconds" -v kb="$last_peak_kb" -v rc="$status" -v cpu="$last_cpu" 'BEGIN {
    mb = in_b / 1e6
    limit = 4 * in_b / 1048576 + 64
    printf "input %.1f MB, book %.1f MB, exit code %d\n", mb, out_b / 1e6, rc
    printf "whole run %.2f s, %.1f MB/s (CPU %.2f s)\n", s, (s > 0 ? mb / s : 0), cpu
    printf "peak memory %.1f MiB (limit 4 x input + 64 MiB = %.1f MiB)\n", kb / 1024, limit
  }'
}

generate "$book" 0
convert "$book" "plain book"
if [[ $scripts -eq 1 ]]; then
  plain_seconds=$last_seconds
  mkdir "$work/scripted"
  generate "$work/scripted/book.html" 0 1
  convert "$work/scripted/book.html" "book with event attributes and inline scripts"
  awk -v a="$plain_seconds" -v b="$last_seconds" 'BEGIN { printf "scripted / plain time: %.3f (target at most 1.3)\n", (a > 0 ? b / a : 0) }'
fi
if [[ $css -eq 1 ]]; then
  plain_seconds=$last_seconds
  plain_cpu=$last_cpu
  mkdir "$work/styled"
  generate "$work/styled/book.html" 1
  write_sheet "$work/styled/book.css"
  printf 'p { font-style: italic }\n' >"$work/styled/extra.css"
  convert "$work/styled/book.html" "styled book (2,000-rule sheet)"
  awk -v a="$plain_seconds" -v b="$last_seconds" -v c="$plain_cpu" -v d="$last_cpu" 'BEGIN {
    printf "styled / plain time: %.3f, CPU time %.3f (target at most 1.15)\n", (a > 0 ? b / a : 0), (c > 0 ? d / c : 0) }'

  # Hostile: 100,000 rule sets that all match "p", 200,000 paragraphs.
  mkdir "$work/many"
  python3 - "$work/many" <<'EOF'
import sys
d = sys.argv[1]
with open(d + "/book.css", "w") as out:
    for n in range(100000):
        out.write(f"p {{ color: #{n % 4096:03x} }}\n")
with open(d + "/book.html", "w") as out:
    out.write('<html><head><title>Many</title><link rel="stylesheet" type="text/css" href="book.css"></head><body>\n')
    for n in range(200000):
        out.write(f"<p>para {n}</p>\n")
    out.write("</body></html>\n")
EOF
  convert "$work/many/book.html" "hostile: 100,000 rules matching p, 200,000 paragraphs (target under 5 s)"

  # Hostile: 20,000 rule sets by id, 20,000 paragraphs each with its own
  # id (each paragraph is a new combination of name, class and id).
  mkdir "$work/ids"
  python3 - "$work/ids" <<'EOF'
import sys
d, n = sys.argv[1], 20000
with open(d + "/book.css", "w") as out:
    out.write("".join(f"#i{k} {{ color: #{k % 4096:03x} }}\n" for k in range(n)))
with open(d + "/book.html", "w") as out:
    out.write('<html><head><title>Ids</title><link rel="stylesheet" type="text/css" href="book.css"></head><body>\n')
    out.write("".join(f'<p id="i{k}">para {k}</p>\n' for k in range(n)))
    out.write("</body></html>\n")
EOF
  convert "$work/ids/book.html" "hostile: 20,000 rules by id, 20,000 paragraphs with distinct ids"

  # Hostile: unclosed styled spans, with and without their sheet.
  mkdir "$work/spans" "$work/bare"
  python3 - "$work/spans" "$work/bare" "$megabytes" <<'EOF'
import sys
styled, bare, megabytes = sys.argv[1], sys.argv[2], int(sys.argv[3])
body = "".join(f'<span class="s{n % 7}">w{n % 10} ' for n in range(megabytes * 1000 * 1000 // 24))
for d, link in ((styled, '<link rel="stylesheet" type="text/css" href="book.css">'), (bare, "")):
    with open(d + "/book.html", "w") as out:
        out.write(f"<html><head><title>Spans</title>{link}</head><body>{body}</body></html>\n")
with open(styled + "/book.css", "w") as out:
    for n in range(7):
        out.write(f".s{n} {{ font-weight: bold; color: #00{n}; margin-left: 1em }}\n")
EOF
  convert "$work/bare/book.html" "unclosed spans without their sheet"
  bare_kb=$last_peak_kb
  convert "$work/spans/book.html" "unclosed styled spans"
  awk -v a="$bare_kb" -v b="$last_peak_kb" 'BEGIN { printf "styled / bare peak memory: %.3f (target at most 1.25)\n", (a > 0 ? b / a : 0) }'
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
