#!/usr/bin/env bash
# bench/picture-book.sh EPUB [RUNS]: an EPUB whose pictures are drawings
# (say Debian's debian-policy), converted whole by the Release quirepress,
# beside its anchor in the same run: the same EPUB with every PNG, GIF and
# JPEG replaced by a 1 x 1 picture of its kind, so the same text without the
# picture work. Runs alternate RUNS (default 5) times; medians of wall and
# CPU seconds, and the picture work (book - anchor). With perf installed,
# the share of the run spent in the colour quantizer (target: at most 10 %).
# QP_BEFORE=path/to/an/older/quirepress times that binary in the same runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
epub="$(realpath "$1")"
runs="${2:-5}"
build="$root/build/release"
cmake -S "$root" -B "$build" -DQP_BENCH=ON -DQP_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target quirepress -j3 >/dev/null
program="$build/apps/quirepress/quirepress"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$epub" "$work/book.epub"
python3 - "$epub" "$work/plain.epub" <<'PY'
import base64, sys, zipfile
tiny = {
    ".png": base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC"),
    ".gif": base64.b64decode("R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs="),
    ".jpg": base64.b64decode("/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////"
                             "////////////////////////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA="),
}
tiny[".jpeg"] = tiny[".jpg"]
with zipfile.ZipFile(sys.argv[1]) as source, zipfile.ZipFile(sys.argv[2], "w") as target:
    for item in source.infolist():
        body = source.read(item.filename)
        for ending, picture in tiny.items():
            if item.filename.lower().endswith(ending):
                body = picture
        target.writestr(item, body)
PY

measure() {  # wall and CPU seconds of one run
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>&1 || true
  tail -1 "$work/time" | awk '{ printf "%s %.3f", $1, $2 + $3 }'  # after a line on a non-zero exit
}
declare -A wall cpu
for ((r = 0; r < runs; r++)); do
  for kind in book anchor before; do
    binary="$program"
    input=book.epub
    [[ $kind == anchor ]] && input=plain.epub
    if [[ $kind == before ]]; then
      [[ -n "${QP_BEFORE:-}" ]] || continue
      binary="$QP_BEFORE"
    fi
    read -r w c <<<"$(cd "$work" && measure "$binary" "$input" -o "$kind.ruxa")"
    wall[$kind]+=" $w"
    cpu[$kind]+=" $c"
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $runs runs, medians"
printf '%-36s %8s %8s\n' run wall_s cpu_s
for kind in book before anchor; do
  [[ -n "${wall[$kind]:-}" ]] || continue
  case $kind in
    book) label="book" ;;
    before) label="book before" ;;
    anchor) label="same text, 1 x 1 pictures (anchor)" ;;
  esac
  printf '%-36s %8.3f %8.3f\n' "$label" "$(median "${wall[$kind]}")" "$(median "${cpu[$kind]}")"
done
awk -v b="$(median "${cpu[book]}")" -v a="$(median "${cpu[anchor]}")" \
  'BEGIN { printf "picture work (CPU, book - anchor): %.3f s\n", b - a }'
if [[ -n "${wall[before]:-}" ]]; then
  awk -v b="$(median "${wall[before]}")" -v n="$(median "${wall[book]}")" \
    'BEGIN { printf "before / now (wall): %.2f\n", b / n }'
fi
if command -v perf >/dev/null; then
  (cd "$work" && perf record -q -e cpu-clock -F 9999 -o "$work/perf.data" "$program" book.epub -o book.ruxa \
     >/dev/null 2>&1) || true
  perf report -i "$work/perf.data" --no-children --sort symbol 2>/dev/null |
    awk '/%/ && /Octree|BuildPalette|ReduceToPalette|NearestPaletteIndex|GatherLeaves/ { sub("%", "", $1); s += $1 }
         END { printf "colour quantizer: %.1f %% of the run (perf)\n", s }'
fi
