#!/usr/bin/env bash
# bench/xsl-step.sh [MEGABYTES]: builds the Release quirepress and generates
# an XML input of MEGABYTES (default 10) and a stylesheet of 20 templates.
# Transforms the input with Debian's xsltproc (the anchor) and with a
# package whose one "apply-xsl" step does the same ("-onlydeps", so the run
# is the step), in the same run, and reports both runs' seconds and peak
# memory with their ratios (target: at most 1.5 each). Then runs the
# runaway stylesheets of tests/fixtures/package/xsl-hostile that the test
# suite leaves out (those with a file "slow") and reports how long they ran
# and their peak memory (target: stopped within 10 s and 512 MB).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
megabytes="${1:-10}"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
cmake --build "$build" --target quirepress -j3 >/dev/null
program="$build/apps/quirepress/quirepress"
anchor="$(command -v xsltproc || true)"
if [[ -z "$anchor" ]]; then
  echo "xsltproc is missing: install the Debian package xsltproc" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/book"

python3 - "$work/book" "$megabytes" <<'EOF'
import random, sys
folder, megabytes = sys.argv[1], float(sys.argv[2])
random.seed(7)
words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore".split()
def text(n):
    return " ".join(random.choice(words) for _ in range(n))
target = int(megabytes * 1_000_000)
parts, size, chapter = ["<?xml version='1.0' encoding='utf-8'?>\n<book>\n"], 0, 0
while size < target:
    chapter += 1
    piece = [f"<chapter id='c{chapter}' kind='{random.choice(['a', 'b'])}'><title>{text(5)}</title>"]
    for s in range(4):
        piece.append(f"<section n='{s}'><heading>{text(4)}</heading>")
        for _ in range(6):
            piece.append(f"<para>{text(30)} <em>{text(2)}</em> <term ref='t{random.randint(1, 999)}'>{text(1)}</term></para>")
        piece.append(f"<list><entry>{text(6)}</entry><entry>{text(6)}</entry></list>")
        piece.append(f"<note>{text(12)}</note><code>{text(8)}</code></section>")
    piece.append(f"<footnote id='f{chapter}'>{text(15)}</footnote></chapter>\n")
    block = "".join(piece)
    parts.append(block)
    size += len(block)
parts.append("</book>\n")
open(f"{folder}/in.xml", "w").write("".join(parts))
templates = [
    "<xsl:template match='/'><html><head><title>Bench</title></head><body><xsl:apply-templates select='book/chapter'/></body></html></xsl:template>",
    "<xsl:template match='chapter'><div class='chapter {@kind}' id='{@id}'><xsl:apply-templates/></div></xsl:template>",
    "<xsl:template match='chapter/title'><h1><xsl:value-of select='.'/></h1></xsl:template>",
    "<xsl:template match='section'><div class='s{@n}'><xsl:apply-templates/></div></xsl:template>",
    "<xsl:template match='heading'><h2><xsl:number count='section' format='1. '/><xsl:value-of select='.'/></h2></xsl:template>",
    "<xsl:template match='para'><p><xsl:apply-templates/></p></xsl:template>",
    "<xsl:template match='para[position() = 1]'><p class='first'><xsl:apply-templates/></p></xsl:template>",
    "<xsl:template match='em'><i><xsl:apply-templates/></i></xsl:template>",
    "<xsl:template match='term'><a href='#{@ref}'><xsl:value-of select='translate(., \"abcdefghijklmnopqrstuvwxyz\", \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\")'/></a></xsl:template>",
    "<xsl:template match='list'><ul><xsl:apply-templates select='entry'/></ul></xsl:template>",
    "<xsl:template match='entry'><li><xsl:value-of select='normalize-space(.)'/></li></xsl:template>",
    "<xsl:template match='note'><blockquote><xsl:call-template name='label'><xsl:with-param name='t' select='\"Note\"'/></xsl:call-template><xsl:apply-templates/></blockquote></xsl:template>",
    "<xsl:template match='code'><pre><xsl:value-of select='.'/></pre></xsl:template>",
    "<xsl:template match='footnote'><div class='fn' id='{@id}'><xsl:value-of select='concat(\"[\", count(preceding-sibling::section), \"] \", .)'/></div></xsl:template>",
    "<xsl:template name='label'><xsl:param name='t'/><b><xsl:value-of select='$t'/>: </b></xsl:template>",
    "<xsl:template match='chapter[@kind=\"b\"]/title'><h1 class='b'><xsl:value-of select='substring(., 1, 40)'/></h1></xsl:template>",
    "<xsl:template match='section[@n=\"3\"]/heading'><h2 class='last'><xsl:value-of select='.'/></h2></xsl:template>",
    "<xsl:template match='text()'><xsl:value-of select='.'/></xsl:template>",
    "<xsl:template match='@*'/>",
    "<xsl:template match='processing-instruction()|comment()'/>",
]
assert len(templates) == 20
open(f"{folder}/style.xsl", "w").write(
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    "<xsl:output method='html'/>" + "".join(templates) + "</xsl:stylesheet>\n")
open(f"{folder}/book.opf", "w").write(
    "<?xml version='1.0' encoding='utf-8'?><package xmlns='http://www.idpf.org/2007/opf' version='2.0'>"
    "<metadata xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>Bench</dc:title></metadata><manifest>"
    "<item id='ch' href='in.xml' media-type='text/x-oeb1-document' plugin-id='apply-xsl' stylesheet='style.xsl'>"
    "<output href='out.html'/></item></manifest><spine><itemref idref='ch'/></spine></package>\n")
EOF

# Runs a command; prints "seconds peak_kb exit_code".
measure() {
  local log="$1"
  shift
  set +e
  TMPDIR="$work/tmp" /usr/bin/time -v -o "$log.time" "$@" >"$log.out" 2>&1
  local status=$?
  set -e
  local seconds peak
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$log.time")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log.time")
  echo "$seconds $peak $status"
}

input_bytes=$(stat -c %s "$work/book/in.xml")
read -r a_s a_kb a_rc < <(measure "$work/anchor" "$anchor" -o "$work/anchor.html" "$work/book/style.xsl" "$work/book/in.xml")
read -r q_s q_kb q_rc < <(cd "$work/book" && measure "$work/step" "$program" book.opf -onlydeps -rebuild)
out_bytes=$(stat -c %s "$work/book/out.html" 2>/dev/null || echo 0)
awk -v ib="$input_bytes" -v as="$a_s" -v ak="$a_kb" -v ar="$a_rc" -v qs="$q_s" -v qk="$q_kb" -v qr="$q_rc" -v ob="$out_bytes" 'BEGIN {
  printf "input %.1f MB, stylesheet of 20 templates\n", ib / 1e6
  printf "anchor  xsltproc:          %.2f s, peak %.1f MiB, exit %d\n", as, ak / 1024, ar
  printf "apply-xsl step (whole run): %.2f s, peak %.1f MiB, exit %d, output %.1f MB (UTF-16)\n", qs, qk / 1024, qr, ob / 1e6
  printf "ratios step / anchor: time %.2f, peak memory %.2f (target <= 1.5 each)\n", (as > 0 ? qs / as : 0), (ak > 0 ? qk / ak : 0)
}'

# The runaway stylesheets the test suite leaves out.
for case in "$root"/tests/fixtures/package/xsl-hostile/*/; do
  [[ -f "$case/slow" ]] || continue
  name="$(basename "$case")"
  rm -rf "$work/runaway"
  mkdir "$work/runaway"
  for file in "$case"*; do
    [[ "$(basename "$file")" == expected || "$(basename "$file")" == slow ]] && continue
    sed -e "s|@PORT@|9|g" -e "s|@OUTSIDE@|$work/tmp|g" "$file" >"$work/runaway/$(basename "$file")"
  done
  printf '<html><body><p>x</p></body></html>\n' >"$work/runaway/ch.html"
  read -r r_s r_kb r_rc < <(cd "$work/runaway" && measure "$work/runaway-log" "$program" book.opf)
  stopped=$(grep -c -E "could not build item x" "$work/runaway-log.out" || true)
  printf "runaway %-18s %.2f s, peak %.1f MiB, exit %d, step stopped: %s (target: 10 s, 512 MiB)\n" \
    "$name" "$r_s" "$(awk -v k="$r_kb" 'BEGIN {print k / 1024}')" "$r_rc" "$([[ $stopped -gt 0 ]] && echo yes || echo no)"
done
