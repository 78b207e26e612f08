#!/usr/bin/env bash
# bench/epub-book.sh [MEGABYTES]: builds the Release quirepress, writes the
# package book of package-book.sh (200 chapter files, 20 MB of XHTML, 50
# images) and zips it into an EPUB. In the same run it times the package
# (anchor), Python's zipfile extracting the EPUB (anchor) and the EPUB, all
# with -c1, and reports the whole runs' seconds (target: EPUB at most the
# package + 1.2 x the extraction) and the EPUB run's peak memory (target:
# under 4 x input + 64 MiB); then times a 400 KB EPUB (target: under 0.1 s)
# beside the same package.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
megabytes="${1:-20}"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
cmake --build "$build" --target quirepress -j3 >/dev/null
program="$build/apps/quirepress/quirepress"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/html" "$work/package" "$work/small" "$work/epub" "$work/extract"
python3 "$root/bench/book_generator.py" "$work" "$megabytes"

# The package under OEBPS/, "mimetype" first and stored.
python3 - "$work" <<'EOF'
import os, sys, zipfile
work = sys.argv[1]
container = ('<?xml version="1.0"?><container version="1.0" '
             'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
             '<rootfile full-path="OEBPS/book.opf" media-type="application/oebps-package+xml"/>'
             '</rootfiles></container>')
for name in ("package", "small"):
    folder = os.path.join(work, name)
    with zipfile.ZipFile(os.path.join(work, "epub", name + ".epub"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", container)
        for base, _, files in os.walk(folder):
            for f in sorted(files):
                path = os.path.join(base, f)
                z.write(path, "OEBPS/" + os.path.relpath(path, folder))
EOF

# Runs a command; prints "seconds peak_kb exit_code cpu_seconds".
measure_command() {
  local log="$1"
  shift
  set +e
  TMPDIR="$work/tmp" /usr/bin/time -v -o "$log.time" "$@" >"$log.out"
  local status=$?
  set -e
  local seconds peak cpu
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$log.time")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log.time")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$log.time")
  echo "$seconds $peak $status $cpu"
}

package_bytes=$(cat "$work"/package/*.xhtml | wc -c)
epub_bytes=$(stat -c %s "$work/epub/package.epub")
read -r opf_s opf_kb opf_rc opf_cpu < <(measure_command "$work/package" "$program" "$work/package/book.opf" -c1)
read -r zip_s zip_kb zip_rc zip_cpu < <(measure_command "$work/extract" python3 -c \
  "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])" "$work/epub/package.epub" "$work/extract")
read -r epub_s epub_kb epub_rc epub_cpu < <(measure_command "$work/epub/package" "$program" "$work/epub/package.epub" -c1)
read -r small_s small_kb small_rc small_cpu < <(measure_command "$work/epub/small" "$program" "$work/epub/small.epub" -c1)
read -r smallopf_s smallopf_kb smallopf_rc smallopf_cpu < <(measure_command "$work/small" "$program" "$work/small/book.opf" -c1)
left=$(find "$work/tmp" -mindepth 1 | wc -l)
tail -n 2 "$work/epub/package.out"
awk -v pb="$package_bytes" -v eb="$epub_bytes" -v ps="$opf_s" -v pk="$opf_kb" -v pr="$opf_rc" \
    -v zs="$zip_s" -v es="$epub_s" -v ek="$epub_kb" -v er="$epub_rc" -v ss="$small_s" -v sc="$small_cpu" \
    -v sr="$small_rc" -v os="$smallopf_s" -v oc="$smallopf_cpu" -v left="$left" 'BEGIN {
  printf "anchor  package, 200 chapter files + 50 images: %.1f MB, %.2f s, peak %.1f MiB, exit %d\n", pb / 1e6, ps, pk / 1024, pr
  printf "anchor  Python zipfile extracting the EPUB (%.1f MB): %.2f s\n", eb / 1e6, zs
  printf "epub    the same book zipped: %.2f s, peak %.1f MiB, exit %d\n", es, ek / 1024, er
  printf "target  epub <= package + 1.2 x extraction = %.2f s: %s\n", ps + 1.2 * zs, (es <= ps + 1.2 * zs ? "met" : "MISSED")
  printf "target  peak < 4 x input + 64 MiB = %.1f MiB: %s\n", 4 * pb / 1048576 + 64, (ek / 1024 < 4 * pb / 1048576 + 64 ? "met" : "MISSED")
  printf "small   EPUB of 400 KB of XHTML: %.3f s, CPU %.2f s (target < 0.1 s), exit %d\n", ss, sc, sr
  printf "small   the same as a package (anchor): %.3f s, CPU %.2f s\n", os, oc
  printf "left in TMPDIR after the runs: %d\n", left
}'
