#!/bin/sh
# Compares the deep scanner's rate with find's on a generated tree of 200,000 files in
# 20,000 folders (warm cache, median of 5 runs each).
#
#     bench/scan_bench.sh [TREE_DIR]
# Builds the benchmark in Release in build-bench/ when it is missing.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
tree=${1:-/tmp/ravlo-scan-bench-tree}
build=$here/build-bench
runs=5

if [ ! -x "$build/bin/scan_bench" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAVLO_BUILD_BENCH=ON \
        -DRAVLO_SANITIZE=OFF -DRAVLO_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target scan_bench -j4 >/dev/null
fi

if [ ! -f "$tree.complete" ]; then
  rm -rf "$tree"
  python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
# 200 folders, each with 99 subfolders: 20,000 folders; 10 small files in each.
for top in range(200):
    for sub in range(100):
        folder = os.path.join(root, "t%03d" % top) if sub == 0 else os.path.join(root, "t%03d" % top, "s%02d" % sub)
        os.makedirs(folder, exist_ok=True)
        for n in range(10):
            with open(os.path.join(folder, "file%d.dat" % n), "wb") as f:
                f.write(b"x" * (n * 37))
open(root + ".complete", "w").close()
PY
fi

files=$(find "$tree" -type f | wc -l)
folders=$(find "$tree" -mindepth 1 -type d | wc -l)
echo "tree: $tree ($files files, $folders folders)"

find "$tree" -printf '%s %T@ %m\n' >/dev/null # warm the cache
times=""
i=0
while [ $i -lt $runs ]; do
  start=$(date +%s.%N)
  find "$tree" -printf '%s %T@ %m\n' >/dev/null
  end=$(date +%s.%N)
  times="$times $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
  i=$((i + 1))
done
find_median=$(printf '%s\n' $times | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
find_rate=$(awk -v n="$files" -v t="$find_median" 'BEGIN { print n / t }')
printf 'find:    median %.3f s  %.0f files/s\n' "$find_median" "$find_rate"

scan_out=$("$build/bin/scan_bench" "$tree" $runs)
echo "$scan_out" | sed 's/^/scanner: /'
scan_rate=$(echo "$scan_out" | sed -n 's/.* \([0-9]*\) files\/s.*/\1/p')
awk -v s="$scan_rate" -v f="$find_rate" 'BEGIN { printf "ratio scanner/find: %.2f (goal: at least 0.50)\n", s / f }'
