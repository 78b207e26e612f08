#!/usr/bin/env bash
# bench/xmlmake-run.sh: one table-of-contents build step over 500 generated
# XHTML documents (about 2 MB, 5,000 headings, none with an id yet).
# Anchor: our markup parser loading and saving the same files. Reports, in
# the same run: the anchor; the step's first run (every document gets its
# anchors; target: within 2.5 x the anchor); the second run (target: under
# 0.5 s, rewriting nothing, checked by the documents' times and checksums);
# and the second run through quirepress -onlydeps as a user starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -DQP_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target XmlMakeRunTool quirepress -j3 >/dev/null
tool="$build/bench/XmlMakeRunTool"
program="$build/apps/quirepress/quirepress"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/anchor" "$work/book"

python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
words = ("roof hive comb queen drone forage lime clover winter cluster smoke frame "
         "super brood nectar pollen swarm bakery ladder pulley").split()
def sentence(n):
    return " ".join(words[(n * 5 + k * 3) % len(words)] for k in range(10)).capitalize() + "."
manifest, spine = [], []
for d in range(500):
    parts = ['<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n'
             '<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Part %d</title></head><body>\n' % d]
    for h in range(10):
        tag = "h1" if h % 5 == 0 else "h2"
        parts.append("<%s>Heading %d.%d &amp; more</%s>\n" % (tag, d, h, tag))
        for p in range(3):
            second = sentence(d * 3 + p) if p < 2 else ""
            parts.append("<p>%s %s</p>\n" % (sentence(d + h + p), second))
    parts.append("</body></html>\n")
    text = "".join(parts)
    for folder in ("anchor", "book"):
        with open(os.path.join(work, folder, "doc%03d.xhtml" % d), "w") as f:
            f.write(text)
    manifest.append('<item id="d%d" href="doc%03d.xhtml" media-type="text/x-oeb1-document"/>' % (d, d))
    spine.append('<itemref idref="d%d"/>' % d)
with open(os.path.join(work, "book", "book.opf"), "w") as f:
    f.write('<?xml version="1.0" encoding="utf-8"?>\n<package xmlns="http://www.idpf.org/2007/opf" version="2.0">'
            '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Bench</dc:title>'
            '<dc:language>en</dc:language></metadata><manifest>' + "".join(manifest) +
            '<item id="contents" href="c.xml" media-type="text/xml" plugin-id="toc">'
            '<level depth="1" tag="h1"/><level depth="2" tag="h2"/></item></manifest><spine>' +
            "".join(spine) + '</spine></package>\n')
PY

bytes=$(cat "$work"/book/*.xhtml | wc -c)
headings=$(cat "$work"/book/*.xhtml | grep -c '<h[12]>')
state() { (cd "$work/book" && stat -c '%n %Y %y' doc*.xhtml && md5sum doc*.xhtml) | md5sum; }

anchor=$("$tool" anchor "$work/anchor" | awk '/anchor_seconds/ {print $2}')
first=$("$tool" run "$work/book/book.opf" | awk '/run_seconds/ {print $2}')
anchored=$(grep -c 'id="zel_toc_' "$work"/book/*.xhtml | awk -F: '{s += $2} END {print s}')
before=$(state)
second=$("$tool" run "$work/book/book.opf" | awk '/run_seconds/ {print $2}')
after=$(state)
start=$(date +%s.%N)
"$program" "$work/book/book.opf" -onlydeps >"$work/onlydeps.out"
end=$(date +%s.%N)
again=$(state)
items=$(grep -o '<item ' "$work/book/book_opfcache/toc-contents.xml" | wc -l)

awk -v b="$bytes" -v h="$headings" -v a="$anchor" -v f="$first" -v s="$second" -v n="$anchored" -v i="$items" \
    -v same="$([[ "$before" == "$after" && "$after" == "$again" ]] && echo yes || echo no)" \
    -v q="$(echo "$end - $start" | bc)" 'BEGIN {
  printf "input: 500 documents, %.2f MB, %d headings (%d anchored, %d listed)\n", b / 1e6, h, n, i
  printf "anchor  parser load + save of the same files: %.3f s\n", a
  printf "first run of the toc step: %.3f s = %.2f x anchor (target <= 2.5)\n", f, (a > 0 ? f / a : 0)
  printf "second run: %.3f s (target < 0.5 s), documents unchanged: %s\n", s, same
  printf "second run through quirepress -onlydeps (whole program): %.3f s\n", q
}'
