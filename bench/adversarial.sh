#!/usr/bin/env bash
# bench/adversarial.sh [--quick] [--repeat N] [--limit SECONDS] [--page FILE] [--binary FILE] [CASE...]
#
# Converts a table of hostile-but-valid HTML documents (bench/adversarial_docs.py,
# about 5 MB each) with the Release quirepress and prints, for each case: the
# whole run's wall-clock and processor seconds (user + system) and peak
# memory, the ratio to a plain document of the same size (paragraphs of
# text) converted in the same invocation, and the time of the same case at
# twice the size with its ratio to the first. The ratios are taken on the
# processor seconds, which other work on a shared machine disturbs far less
# than the wall clock.
# Targets: ratio to plain <= 3, doubled / single <= 2.3, peak memory
# <= 4 x input + 64 MiB. A run that exceeds --limit seconds (default 300) is
# stopped and shown as ">limit".
#
# Then the shapes of whole books (bench/adversarial_packages.py: EPUBs,
# packages and pages whose one kind of item repeats: deep or flat tables of
# contents (NCX; "navflat" an EPUB 3 navigation document), classes,
# namespace prefixes, guide references, pages, links, manifest and spine
# items, inflections, options, style rules, script lines,
# and two pictures), each at its scale and at twice it, with its peak memory
# beside the limit (4 x the unpacked input + 64 MiB). Three have an anchor
# converted beside them, target within 3 x: "classes" a plain page of its
# size, "prefixes" the same page without the declarations, "manifest" a
# package of the same bytes in its one document. Absolute targets: the
# 40,000-level table of contents under 1 s of processor time; each picture
# under 2 s and 128 MiB (those have no doubled column).
#
# Then a real-world page (--page, default the node.js API page of the
# Debian documentation when installed, else a generated reference page with
# tens of thousands of links and tables) is converted beside
# "xmllint --html --noout" on the same file; target: within 2.5 x.
#
# --quick: the single-size column only. --binary: convert with that
# quirepress instead of building the Release one (to measure an older build).
# --repeat N: every conversion runs N times and the least processor time
# counts (with its wall clock; the peak memory is the largest seen), which
# steadies the ratios on a loaded machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
limit=300
quick=0
repeat=1
page=""
binary=""
cases=()
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) quick=1 ;;
        --limit) limit="$2"; shift ;;
        --page) page="$2"; shift ;;
        --binary) binary="$2"; shift ;;
        --repeat) repeat="$2"; shift ;;
        *) cases+=("$1") ;;
    esac
    shift
done
# Each book shape and its scale (the doubled column converts twice it).
declare -A scales=([ncxdeep]=20000 [classes]=100000 [prefixes]=8000 [guide]=200000 [pngbig]=15000
    [pngclaim]=60000 [ncxflat]=80000 [navflat]=80000 [pagelist]=200000 [links]=200000 [manifest]=50000
    [inflections]=200000 [options]=200000 [stylerules]=200000 [script]=200000 [spine]=100000)
shape_order=(ncxdeep classes prefixes guide pngbig pngclaim ncxflat navflat pagelist links manifest inflections options
    stylerules script spine)
shapes=()
named=0
if [ ${#cases[@]} -eq 0 ]; then
    cases=(div inline pfont stray attributes longvalue deadlinks anchors caseids bigtext lists empty contexts children)
    shapes=("${shape_order[@]}")
else
    named=1
    pages=()
    for name in "${cases[@]}"; do
        if [ -n "${scales[$name]:-}" ]; then shapes+=("$name"); else pages+=("$name"); fi
    done
    cases=("${pages[@]}")
fi

if [ -z "$binary" ]; then
    build="$root/build/release"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQP_TESTS=OFF >/dev/null
    cmake --build "$build" --target quirepress -j3 >/dev/null
    binary="$build/apps/quirepress/quirepress"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/x1" "$work/x2"
generator="$root/bench/adversarial_docs.py"
if [ ${#cases[@]} -gt 0 ]; then
    python3 "$generator" "$work/x1" 100000 "${cases[@]}"
    [ "$quick" = 1 ] || python3 "$generator" "$work/x2" 200000 "${cases[@]}"
fi

# run FILE: converts FILE --repeat times; sets secs (wall), cpu (the least
# seen, with its wall clock), peak_kib (the largest), code ("-" when stopped).
run() {
    local best_secs="" best_cpu="" best_kib=0 i
    for ((i = 0; i < repeat; ++i)); do
        run_once "$1"
        if [ "$code" = "-" ]; then return; fi
        if [ -z "$best_cpu" ] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN { exit !(a < b) }'; then
            best_cpu="$cpu"
            best_secs="$secs"
        fi
        [ "$peak_kib" -gt "$best_kib" ] && best_kib="$peak_kib"
    done
    secs="$best_secs"; cpu="$best_cpu"; peak_kib="$best_kib"
}

# run_once FILE: one conversion of FILE, as run.
run_once() {
    local file="$1"
    rm -f "${file%.*}.ruxa"
    set +e
    TMPDIR="$work/tmp" timeout "$limit" /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" \
        "$binary" "$file" -c1 >"$work/run.txt" 2>&1
    code=$?
    set -e
    if [ "$code" = 124 ] || [ "$code" = 137 ]; then
        secs=">$limit"; cpu=">$limit"; peak_kib=0; code="-"
    else
        read -r secs peak_kib user system < <(tail -n 1 "$work/time.txt")
        cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
    fi
    rm -f "${file%.*}.ruxa"
}

# plain_like FILE: converts a plain document of FILE's size; sets plain_secs.
plain_like() {
    local size
    size=$(stat -c %s "$1")
    python3 "$generator" --plain "$work/plain.html" "$size"
    run "$work/plain.html"
    plain_cpu="$cpu"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ />/ || b ~ />/ || b <= 0) print "-"; else printf "%.2f", a / b }'; }
verdict() {  # ratio limit
    awk -v r="$1" -v l="$2" 'BEGIN { if (r == "-") print "FAIL"; else if (r + 0 <= l) print "ok"; else print "FAIL" }'
}

[ ${#cases[@]} -eq 0 ] || printf "%-11s %5s %6s %6s %6s %6s %5s %5s %6s %6s %6s %5s %s\n" \
    case MB wall cpu plain ratio "" MiB limit "2x cpu" "2x/1x" "" exit
for name in "${cases[@]}"; do
    file="$work/x1/$name.html"
    bytes=$(stat -c %s "$file")
    plain_like "$file"
    run "$file"
    one="$cpu"; one_wall="$secs"; one_code="$code"; one_kib="$peak_kib"
    r=$(ratio "$one" "$plain_cpu")
    mem_limit=$(awk -v b="$bytes" 'BEGIN { printf "%.0f", 4 * b / 1048576 + 64 }')
    mem=$(awk -v k="$one_kib" 'BEGIN { printf "%.0f", k / 1024 }')
    memok=$(awk -v m="$mem" -v l="$mem_limit" -v s="$one" 'BEGIN { print (s !~ />/ && m <= l) ? "ok" : "FAIL" }')
    two="-"; r2="-"; v2=""
    if [ "$quick" = 0 ] && [[ "$one" != \>* ]]; then
        run "$work/x2/$name.html"
        two="$cpu"
        # Below a tenth of a second the clock's grain decides the ratio.
        r2=$(awk -v a="$two" -v b="$one" 'BEGIN { if (a ~ />/) print "-"; else if (b < 0.1) b = 0.1; if (a !~ />/) printf "%.2f", a / b }')
        v2=$(verdict "$r2" 2.3)
    fi
    printf "%-11s %5.1f %6s %6s %6s %6s %5s %5s %6s %6s %6s %5s %s\n" \
        "$name" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" "$one_wall" "$one" "$plain_cpu" "$r" \
        "$(verdict "$r" 3)" "$mem" "$memok" "$two" "$r2" "$v2" "$one_code"
done

# The book shapes. mib_verdict PEAK_KIB BYTES CPU: "MiB limit verdict".
mib_verdict() {
    awk -v k="$1" -v b="$2" -v s="$3" 'BEGIN { m = k / 1024; l = 4 * b / 1048576 + 64
        printf "%.0f %.0f %s\n", m, l, (s !~ />/ && m <= l) ? "ok" : "FAIL" }'
}
packages="$root/bench/adversarial_packages.py"
[ ${#shapes[@]} -eq 0 ] || printf "\n%-11s %7s %6s %6s %6s %6s %6s %5s %5s %5s %5s %6s %6s %5s %5s %s\n" \
    shape scale MB wall cpu anchor ratio "" MiB limit "" "2x cpu" "2x/1x" "" exit target
for name in "${shapes[@]}"; do
    scale="${scales[$name]}"
    read -r file bytes < <(python3 "$packages" "$work/s1/$name" "$name" "$scale")
    anchor="-"; r="-"; v=""
    case "$name" in
        classes | prefixes | manifest)
            read -r anchor_file _ < <(python3 "$packages" "$work/a1/$name" "$name" "$scale" --anchor)
            run "$anchor_file"
            anchor="$cpu"
            rm -rf "$work/a1/$name" ;;
    esac
    run "$file"
    one="$cpu"; one_wall="$secs"; one_code="$code"
    [ "$anchor" = "-" ] || { r=$(ratio "$one" "$anchor"); v=$(verdict "$r" 3); }
    read -r mem mem_limit memok < <(mib_verdict "$peak_kib" "$bytes" "$one")
    rm -rf "$work/s1/$name"
    two="-"; r2="-"; v2=""; target=""
    case "$name" in
        pngbig | pngclaim)
            target=$(awk -v w="$one_wall" -v m="$mem" 'BEGIN {
                print (w !~ />/ && w < 2 && m < 128) ? "under 2 s and 128 MiB: ok" : "under 2 s and 128 MiB: FAIL" }') ;;
        *)
            if [ "$quick" = 0 ] && [[ "$one" != \>* ]]; then
                read -r file2 bytes2 < <(python3 "$packages" "$work/s2/$name" "$name" $((2 * scale)))
                run "$file2"
                two="$cpu"
                r2=$(awk -v a="$two" -v b="$one" 'BEGIN { if (a ~ />/) print "-"; else if (b < 0.1) b = 0.1; if (a !~ />/) printf "%.2f", a / b }')
                v2=$(verdict "$r2" 2.3)
                read -r mem2 mem_limit2 memok2 < <(mib_verdict "$peak_kib" "$bytes2" "$two")
                target="2x: $mem2 MiB of $mem_limit2: $memok2"
                if [ "$name" = ncxdeep ]; then
                    target="$target; $((2 * scale)) levels under 1 s: $(awk -v c="$two" 'BEGIN {
                        print (c !~ />/ && c < 1) ? "ok" : "FAIL" }')"
                fi
                rm -rf "$work/s2/$name"
            fi ;;
    esac
    printf "%-11s %7s %6.1f %6s %6s %6s %6s %5s %5s %5s %5s %6s %6s %5s %5s %s\n" \
        "$name" "$scale" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" "$one_wall" "$one" "$anchor" "$r" "$v" \
        "$mem" "$mem_limit" "$memok" "$two" "$r2" "$v2" "$one_code" "$target"
done
# Only book shapes named: no real-world page.
[ "$named" = 0 ] || [ ${#cases[@]} -gt 0 ] || exit 0

# The real-world page beside the HTML parser of xmllint.
if [ -z "$page" ]; then
    page=/usr/share/doc/nodejs/api/all.html
    if [ ! -f "$page" ]; then
        page="$work/reference.html"
        python3 - "$page" <<'EOF'
import sys
words = "module function returns value option stream buffer event handler error".split()
with open(sys.argv[1], "w") as out:
    out.write("<!DOCTYPE html><html><head><title>Reference</title></head><body>\n<ul>")
    for i in range(6000):
        out.write(f'<li><a href="#s{i}">Section {i}</a></li>')
    out.write("</ul>\n")
    for i in range(6000):
        out.write(f'<h2 id="s{i}">Section {i}</h2><p>' + " ".join(words[(i + k) % 10] for k in range(40)))
        out.write(f' See <a href="#s{(i * 7) % 6000}">section</a> and <code>call({i})</code>.</p>\n')
        out.write('<table><tr><th>Name</th><th>Type</th><th>Default</th></tr>')
        for r in range(3):
            out.write(f'<tr><td><a href="#s{(i + r) % 6000}">opt{r}</a></td><td>string</td><td>{r}</td></tr>')
        out.write("</table>\n")
    out.write("</body></html>\n")
EOF
    fi
fi
cp "$page" "$work/page.html"
best() {  # command...: the best of three whole runs: "wall cpu" seconds
    local w="" c=""
    for _ in 1 2 3; do
        /usr/bin/time -f "%e %U %S" -o "$work/t.txt" "$@" >/dev/null 2>&1 || true
        read -r tw tu ts < <(tail -n 1 "$work/t.txt")
        w=$(awk -v t="$tw" -v b="$w" 'BEGIN { print (b == "" || t < b) ? t : b }')
        c=$(awk -v t="$(awk -v u="$tu" -v s="$ts" 'BEGIN { printf "%.2f", u + s }')" -v b="$c" \
            'BEGIN { print (b == "" || t < b) ? t : b }')
    done
    echo "$w $c"
}
read -r lint_wall lint_cpu < <(best xmllint --html --noout "$work/page.html")
read -r conv_wall conv_cpu < <(best env TMPDIR="$work/tmp" "$binary" "$work/page.html" -c1)
r=$(ratio "$conv_cpu" "$lint_cpu")
rw=$(ratio "$conv_wall" "$lint_wall")
printf "\nreal-world page %s (%.1f MB), best of three: quirepress %s s wall, %s s cpu; xmllint --html %s s wall, %s s cpu; ratio %s cpu, %s wall (target 2.5): %s\n" \
    "$(basename "$page")" "$(awk -v b="$(stat -c %s "$work/page.html")" 'BEGIN { print b / 1e6 }')" \
    "$conv_wall" "$conv_cpu" "$lint_wall" "$lint_cpu" "$r" "$rw" "$(verdict "$r" 2.5)"
