#!/bin/sh
# Builds the daemon and the end-to-end benchmark in release mode (build-bench/) and runs it.
#   bench/e2e/run_e2e.sh [FOLDER] [bench_e2e options...]
# FOLDER (default /var/tmp/ravlo-e2e) must lie on the disk to be measured; see E2EBench.cpp.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench"
folder=${1:-/var/tmp/ravlo-e2e}
[ $# -gt 0 ] && shift
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAVLO_BUILD_TESTS=OFF -DRAVLO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"${RAVLO_BUILD_JOBS:-4}" --target bench_e2e
exec "$build/bin/bench_e2e" "$folder" "$@"
