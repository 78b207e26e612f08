#!/usr/bin/env bash
# bench/huffdic-shapes.sh [BYTES]: runs the whole -c2 compression
# (HuffdicRunTool) on texts of awkward shapes, BYTES each (default
# 1,000,000): one byte repeated, a period of two bytes, prose with runs of
# 4 KB of spaces, random bytes, prose with a run of "=" of a tenth of the
# size in its middle, and prose alone. Prints CPU seconds, the steps spent
# against the budget, and whether the text compressed (and decodes) or fell
# back. Every shape must end within its budget, in time about proportional
# to the steps spent.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bytes="${1:-1000000}"
build="$root/build/bench"
cmake -S "$root" -B "$build" -DQP_BENCH=ON -DQP_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target HuffdicRunTool -j3 >/dev/null
tool="$build/bench/HuffdicRunTool"
for shape in one-byte two-byte spaces random prose-run prose; do
    "$tool" --shape "$shape" "$bytes"
done
