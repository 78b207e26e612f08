#!/usr/bin/env bash
# bench/single-pages.sh [--repeat N] [--root DIR] [--binary FILE] [--before FILE] [PAGE...]
#
# Converts large single-page references (the whole-manual pages that
# Debian's -doc packages ship) with the Release quirepress (-c1) and parses
# each with "xmllint --html --noout" in the same run, in turn, and prints per
# page the median processor seconds (user + system) and wall seconds of both
# over --repeat runs (default 5) and their ratios. Target: the conversion's
# elapsed (wall) time within 2.5 x xmllint's; the verdict is on the wall
# ratio. The processor time (cpu) includes the deflate of the sources
# archive, which runs on a thread of its own beside the conversion.
#
# PAGE: HTML files; by default the pages below, as installed, or under
# --root DIR when the packages were unpacked there (into DIR itself or into
# one folder per package; those missing are skipped). --binary: measure that quirepress instead of building the
# Release one. --before: a second quirepress (an older build) measured in
# the same turns, printed beside, with its ratio to xmllint.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
repeat=5
prefix=""
binary=""
before=""
pages=()
while [ $# -gt 0 ]; do
    case "$1" in
        --repeat) repeat="$2"; shift ;;
        --root) prefix="$2"; shift ;;
        --binary) binary="$2"; shift ;;
        --before) before="$2"; shift ;;
        *) pages+=("$1") ;;
    esac
    shift
done
if [ ${#pages[@]} -eq 0 ]; then
    for page in /usr/share/doc/gnutls-doc/html/gnutls.html \
                /usr/share/doc/ffmpeg/manual/ffmpeg-all.html \
                /usr/share/doc/ffmpeg/manual/ffprobe-all.html \
                /usr/share/doc/autoconf/autoconf.html; do
        for found in "$prefix$page" "$prefix"/*"$page"; do
            if [ -f "$found" ]; then pages+=("$found"); break; fi
        done
    done
fi
if [ ${#pages[@]} -eq 0 ]; then
    echo "no page found: install the -doc packages, or give --root or pages" >&2
    exit 1
fi
if [ -z "$binary" ]; then
    build="$root/build/release"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
    cmake --build "$build" --target quirepress -j3 >/dev/null
    binary="$build/apps/quirepress/quirepress"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"

# measure NAME COMMAND...: one run; appends "cpu wall" to $work/NAME.
measure() {
    local name="$1"
    shift
    /usr/bin/time -f "%e %U %S" -o "$work/t.txt" env TMPDIR="$work/tmp" "$@" >/dev/null 2>&1 || true
    read -r wall user system < <(tail -n 1 "$work/t.txt")
    awk -v u="$user" -v s="$system" -v w="$wall" 'BEGIN { printf "%.3f %.3f\n", u + s, w }' >>"$work/$name"
}
# median NAME COLUMN
median() {
    sort -n -k"$2" "$work/$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) print "-"; else printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" 'BEGIN { print (r != "-" && r + 0 <= 2.5) ? "ok" : "FAIL" }'; }

printf "%-18s %5s | %7s %7s | %7s %7s %5s %5s %4s" page MB "lint" "wall" "cpu" "wall" "cpu x" "wall x" ""
[ -n "$before" ] && printf " | %7s %7s %5s %5s" "before" "wall" "cpu x" "wall x"
printf "\n"
for page in "${pages[@]}"; do
    name="$(basename "$page")"
    cp "$page" "$work/page.html"
    rm -f "$work/lint" "$work/after" "$work/before"
    for ((i = 0; i < repeat; ++i)); do
        measure lint xmllint --html --noout "$work/page.html"
        measure after "$binary" "$work/page.html" -c1
        [ -n "$before" ] && measure before "$before" "$work/page.html" -c1
    done
    lint_cpu=$(median lint 1); lint_wall=$(median lint 2)
    cpu=$(median after 1); wall=$(median after 2)
    r=$(ratio "$wall" "$lint_wall")
    printf "%-18s %5.1f | %7s %7s | %7s %7s %5s %5s %4s" "$name" \
        "$(awk -v b="$(stat -c %s "$page")" 'BEGIN { print b / 1e6 }')" "$lint_cpu" "$lint_wall" \
        "$cpu" "$wall" "$(ratio "$cpu" "$lint_cpu")" "$r" "$(verdict "$r")"
    if [ -n "$before" ]; then
        b_cpu=$(median before 1); b_wall=$(median before 2)
        printf " | %7s %7s %5s %5s" "$b_cpu" "$b_wall" "$(ratio "$b_cpu" "$lint_cpu")" "$(ratio "$b_wall" "$lint_wall")"
    fi
    printf "\n"
done
echo "medians of $repeat runs in turn, seconds; cpu = user + system; x = ratio to xmllint --html --noout (target 2.5 on wall)"
