#!/usr/bin/env bash
# bench/many-documents.sh [DOCUMENTS]: builds the Release quirepress and
# writes packages of many small linked documents: N, 2N and 4N XHTML files
# (N = DOCUMENTS, default 1000), each with 20 anchored paragraphs and 20
# links into other files, and an NCX entry per file; the largest also as an
# EPUB. Converts each with -c1 and reports seconds, peak memory and the
# growth from one size to the next (target: about 2, the cost growing
# linearly with the number of files), beside the anchor: the same text as
# one HTML file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
documents="${1:-1000}"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
cmake --build "$build" --target quirepress -j3 >/dev/null
program="$build/apps/quirepress/quirepress"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"

python3 - "$work" "$documents" <<'EOF'
import os, sys, zipfile
work, base = sys.argv[1], int(sys.argv[2])

def document(i, n):
    paragraphs = "".join(f'<p id="p{k}">Paragraph {k} of part {i}, in a book of {n} parts.</p>' for k in range(20))
    links = " ".join(f'<a href="d{(i * 7 + k) % n}.xhtml#p{k}">see {k}</a>' for k in range(20))
    return f'<h1 id="top">Part {i}</h1>{paragraphs}<p>{links}</p>'

def package(folder, n):
    os.makedirs(folder)
    items = "".join(f'<item id="d{i}" href="d{i}.xhtml" media-type="application/xhtml+xml"/>' for i in range(n))
    spine = "".join(f'<itemref idref="d{i}"/>' for i in range(n))
    with open(f"{folder}/book.opf", "w") as out:
        out.write('<?xml version="1.0" encoding="utf-8"?>\n<package xmlns="http://www.idpf.org/2007/opf" '
                  'version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
                  '<dc:title>Many Documents</dc:title><dc:language>en</dc:language>'
                  f'<dc:identifier id="id">many-{n}</dc:identifier></metadata><manifest>{items}'
                  '<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/></manifest>'
                  f'<spine toc="ncx">{spine}</spine></package>')
    for i in range(n):
        with open(f"{folder}/d{i}.xhtml", "w") as out:
            out.write(f'<html><head><title>Part {i}</title></head><body>{document(i, n)}</body></html>')
    points = "".join(f'<navPoint id="n{i}" playOrder="{i + 1}"><navLabel><text>Part {i}</text></navLabel>'
                     f'<content src="d{i}.xhtml#top"/></navPoint>' for i in range(n))
    with open(f"{folder}/toc.ncx", "w") as out:
        out.write('<?xml version="1.0" encoding="utf-8"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" '
                  'version="2005-1"><head/><docTitle><text>Many Documents</text></docTitle>'
                  f'<navMap>{points}</navMap></ncx>')

def one_file(path, n):
    body = "".join(document(i, n).replace('id="top"', f'id="d{i}"').replace('id="p', f'id="d{i}p')
                   .replace('.xhtml#p', 'p').replace('href="d', 'href="#d') for i in range(n))
    with open(path, "w") as out:
        out.write(f"<html><head><title>Many Documents</title></head><body>{body}</body></html>")

for scale in (1, 2, 4):
    package(f"{work}/package{scale}", base * scale)
one_file(f"{work}/anchor.html", base * 4)
with zipfile.ZipFile(f"{work}/book.epub", "w") as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
    z.writestr("META-INF/container.xml",
               '<?xml version="1.0"?><container version="1.0" '
               'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
               '<rootfile full-path="book.opf" media-type="application/oebps-package+xml"/>'
               '</rootfiles></container>', zipfile.ZIP_DEFLATED)
    for name in sorted(os.listdir(f"{work}/package4")):
        z.write(f"{work}/package4/{name}", name, zipfile.ZIP_DEFLATED)
EOF

# Runs the program on the input; prints "seconds peak_kb exit_code".
measure() {
  local input="$1"
  set +e
  TMPDIR="$work/tmp" /usr/bin/time -f "%e %M" -o "$work/time" "$program" "$input" -c1 >"$work/out"
  local status=$?
  set -e
  echo "$(tail -n 1 "$work/time") $status"
}

printf '%-28s %8s %10s %5s %8s\n' input seconds peak_kb exit growth
previous=""
for scale in 1 2 4; do
  read -r seconds peak status < <(measure "$work/package$scale/book.opf")
  growth="-"
  [ -n "$previous" ] && growth=$(awk -v a="$seconds" -v b="$previous" 'BEGIN { printf "%.2f", a / b }')
  printf '%-28s %8s %10s %5s %8s\n' "package of $((documents * scale)) files" "$seconds" "$peak" "$status" "$growth"
  previous="$seconds"
done
read -r seconds peak status < <(measure "$work/book.epub")
printf '%-28s %8s %10s %5s %8s\n' "EPUB of $((documents * 4)) files" "$seconds" "$peak" "$status" "-"
read -r seconds peak status < <(measure "$work/anchor.html")
printf '%-28s %8s %10s %5s %8s\n' "anchor: one HTML file" "$seconds" "$peak" "$status" "-"
