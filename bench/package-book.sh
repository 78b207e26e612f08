#!/usr/bin/env bash
# bench/package-book.sh [MEGABYTES]: builds the Release quirepress and writes
# the text of html-book.sh twice: as one HTML file (the anchor) and as an OPF
# package of 200 XHTML chapter files with 50 images, an NCX and a guide.
# Converts both with -c1 in the same run and reports the whole runs' seconds,
# their ratio (target: at most 1.25) and the package run's peak memory
# (target: under 4 x input + 64 MiB); then times a 400 KB package (target:
# under 0.1 s).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
megabytes="${1:-20}"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
cmake --build "$build" --target quirepress -j3 >/dev/null
program="$build/apps/quirepress/quirepress"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/html" "$work/package" "$work/small"

python3 "$root/bench/book_generator.py" "$work" "$megabytes"

# Runs the program on the input; prints "seconds peak_kb exit_code".
measure() {
  local input="$1" log="$2"
  set +e
  TMPDIR="$work/tmp" /usr/bin/time -v -o "$log.time" "$program" "$input" -c1 >"$log.out"
  local status=$?
  set -e
  local seconds peak
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$log.time")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log.time")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$log.time")
  echo "$seconds $peak $status $cpu"
}

html_bytes=$(stat -c %s "$work/html/book.html")
package_bytes=$(cat "$work"/package/*.xhtml | wc -c)
read -r html_s html_kb html_rc html_cpu < <(measure "$work/html/book.html" "$work/html")
read -r opf_s opf_kb opf_rc opf_cpu < <(measure "$work/package/book.opf" "$work/package")
read -r small_s small_kb small_rc small_cpu < <(measure "$work/small/book.opf" "$work/small")
# The program's fixed cost, for the small package's figure: a one-line page.
printf '<html><head><title>t</title></head><body><p>x</p></body></html>\n' >"$work/tiny.html"
read -r tiny_s tiny_kb tiny_rc tiny_cpu < <(measure "$work/tiny.html" "$work/tiny")
small_bytes=$(cat "$work"/small/*.xhtml | wc -c)
tail -n 2 "$work/package.out"
awk -v hb="$html_bytes" -v pb="$package_bytes" -v hs="$html_s" -v ps="$opf_s" -v hk="$html_kb" -v pk="$opf_kb" \
    -v hr="$html_rc" -v pr="$opf_rc" -v sb="$small_bytes" -v ss="$small_s" -v sr="$small_rc" \
    -v hc="$html_cpu" -v pc="$opf_cpu" -v sc="$small_cpu" -v ts="$tiny_s" -v tc="$tiny_cpu" 'BEGIN {
  printf "anchor  html-book text as one file: %.1f MB, %.2f s, peak %.1f MiB, exit %d\n", hb / 1e6, hs, hk / 1024, hr
  printf "package 200 chapter files + 50 images: %.1f MB, %.2f s, peak %.1f MiB, exit %d\n", pb / 1e6, ps, pk / 1024, pr
  printf "ratio package / anchor: %.2f (target <= 1.25); CPU seconds %.2f / %.2f\n", (hs > 0 ? ps / hs : 0), pc, hc
  printf "package peak memory limit 4 x input + 64 MiB = %.1f MiB\n", 4 * pb / 1048576 + 64
  printf "small package %.0f KB: %.3f s, CPU %.2f s (target < 0.1 s), exit %d\n", sb / 1000, ss, sc, sr
  printf "one-line HTML page (fixed cost): %.3f s, CPU %.2f s\n", ts, tc
}'
