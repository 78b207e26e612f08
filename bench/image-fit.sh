#!/usr/bin/env bash
# bench/image-fit.sh [COUNT]: generates COUNT (default 50) photographs of
# 4000 x 3000 (texture and sensor noise, 2 to 6 MB each at quality 92, an
# Exif block with a thumbnail, the first ten progressive) and fits them
# through the book's image record writer at 131,072 and 64,512 bytes:
# sequentially (one worker), in parallel (the default workers) and in
# parallel on two cores. For each run: seconds, seconds per photo, MP/s and
# peak memory (/usr/bin/time -v), and whether every record kept its budget.
#
# The anchors run in the same script on the same files: ImageMagick's
# convert resizing each photo to the width, height and quality that the
# sequential fitting chose, one process per file, with its default threads
# and with "-limit thread 1"; and jpegtran -copy none -optimize beside
# CleanJpeg (time, and how many outputs are byte-identical). The anchors'
# Debian packages (imagemagick, libjpeg-turbo-progs) are installed when
# missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
count="${1:-50}"

missing=()
for p in imagemagick libjpeg-turbo-progs time; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then missing+=("$p"); fi
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The package's own binaries, whatever else is on the PATH.
magick=/usr/bin/convert-im6.q16
[[ -x "$magick" ]] || magick=/usr/bin/convert
jpegtran=/usr/bin/jpegtran

build="$root/build/bench"
cmake -S "$root" -B "$build" -DQP_BENCH=ON -DQP_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target ImageFitTool -j3 >/dev/null
tool="$build/bench/ImageFitTool"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
photos="$work/photos"
"$tool" photos "$photos" "$count" >"$work/generate.txt"
echo "photos: $count, $(tail -2 "$work/generate.txt" | tr '\n' ' ')"
megapixels=$((count * 12))

# key value lines of a run, plus its peak memory in MiB.
run_timed() {
  local out="$1"
  shift
  /usr/bin/time -v "$@" >"$out" 2>"$out.time" || { cat "$out" "$out.time"; return 1; }
  awk '/Maximum resident set size/ { printf "peak_mib %.0f\n", $6 / 1024 }
       /User time \(seconds\)/ { cpu += $4 } /System time \(seconds\)/ { cpu += $4 }
       END { printf "cpu_seconds %.2f\n", cpu }' "$out.time" >>"$out"
}
value() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# The anchor: one convert process per photo, as the plan says; prints the
# loop's wall seconds and its CPU seconds (user + system of every process).
convert_loop() {
  local plan="$1"
  shift
  /usr/bin/time -f "%e %U %S" -o "$work/loop.time" bash -c '
    magick="$1" plan="$2" out="$3"; shift 3
    while read -r file width height quality; do
      "$magick" "$file" "$@" -resize "${width}x${height}!" -quality "$quality" "$out"
    done <"$plan"' loop "$magick" "$plan" "$work/convert-out.jpg" "$@"
  awk '{ printf "%s %.2f", $1, $2 + $3 }' "$work/loop.time"
}

echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '\n%-8s %-24s %9s %9s %9s %8s %9s %s\n' budget run seconds cpu_s s/photo MP/s peak_MiB notes
for budget in 131072 64512; do
  plan="$work/plan-$budget.txt"
  run_timed "$work/seq-$budget" "$tool" fit "$photos" "$budget" 1 "$plan"
  run_timed "$work/par-$budget" "$tool" fit "$photos" "$budget" 0
  run_timed "$work/par2-$budget" taskset -c 0,1 "$tool" fit "$photos" "$budget" 2
  for kind in seq par par2; do
    f="$work/$kind-$budget"
    case $kind in
      seq) label="sequential (1 worker)" ;;
      par) label="parallel (default)" ;;
      par2) label="parallel, 2 cores" ;;
    esac
    printf '%-8s %-24s %9.2f %9.2f %9.3f %8.1f %9s failures=%s\n' "$budget" "$label" "$(value "$f" seconds)" \
      "$(value "$f" cpu_seconds)" "$(value "$f" seconds_per_photo)" "$(value "$f" mp_per_second)" \
      "$(value "$f" peak_mib)" "$(value "$f" failures)"
  done
  read -r anchor_default anchor_default_cpu <<<"$(convert_loop "$plan")"
  read -r anchor_single anchor_single_cpu <<<"$(convert_loop "$plan" -limit thread 1)"
  for row in "convert (default)|$anchor_default|$anchor_default_cpu" \
             "convert -limit thread 1|$anchor_single|$anchor_single_cpu"; do
    IFS='|' read -r label secs cpu <<<"$row"
    printf '%-8s %-24s %9.2f %9.2f %9.3f %8.1f %9s\n' "$budget" "$label" "$secs" "$cpu" "$(calc "$secs / $count")" \
      "$(calc "$megapixels / $secs")" "-"
  done
  seq_s=$(value "$work/seq-$budget" seconds)
  par_s=$(value "$work/par-$budget" seconds)
  par2_s=$(value "$work/par2-$budget" seconds)
  seq_cpu=$(value "$work/seq-$budget" cpu_seconds)
  printf '%-8s ratios (wall): sequential / convert one thread = %.2f (target <= 1.5); parallel / convert default = %.2f (target <= 1.0); sequential / parallel on 2 cores = %.2f (target >= 1.7)\n' \
    "$budget" "$(calc "$seq_s / $anchor_single")" "$(calc "$par_s / $anchor_default")" "$(calc "$seq_s / $par2_s")"
  printf '%-8s ratio (CPU): sequential / convert one thread = %.2f\n' "$budget" "$(calc "$seq_cpu / $anchor_single_cpu")"
done

# The lossless cleaner beside jpegtran.
"$tool" clean "$photos" "$work/cleaned" >"$work/clean.txt"
mkdir -p "$work/jpegtran"
/usr/bin/time -f "%e %U %S" -o "$work/jpegtran.time" bash -c '
  for f in "$1"/*.jpg; do "$2" -copy none -optimize "$f" >"$3/$(basename "$f")"; done' loop "$photos" "$jpegtran" "$work/jpegtran"
read -r jt jt_user jt_sys <"$work/jpegtran.time"
same=0
for f in "$work/cleaned"/*.jpg; do
  cmp -s "$f" "$work/jpegtran/$(basename "$f")" && same=$((same + 1))
done
clean_s=$(value "$work/clean.txt" clean_seconds)
clean_cpu=$(value "$work/clean.txt" clean_cpu_seconds)
jt_cpu=$(calc "$jt_user + $jt_sys")
printf '\nCleanJpeg %.2f s (CPU %.2f s); jpegtran -copy none -optimize %.2f s (CPU %.2f s, one process per file); ratio %.2f wall, %.2f CPU (target <= 1.1); byte-identical outputs: %d of %d\n' \
  "$clean_s" "$clean_cpu" "$jt" "$jt_cpu" "$(calc "$clean_s / $jt")" "$(calc "$clean_cpu / $jt_cpu")" "$same" "$count"
