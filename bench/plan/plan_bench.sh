#!/bin/sh
# Runs the plan benchmark (a million files by default; about 3 to 5 minutes) from a Release
# build, configured and built in build-rel/ when it is missing. Arguments go to bench_plan:
#
#     bench/plan/plan_bench.sh [--folders N] [--files N] [--rounds N] [--work DIR] [--tree DIR]
#
# Run it as root to have the plan owned by a second account, as a user's plan would be.
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$here/build-rel

if [ ! -x "$build/bin/bench_plan" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAVLO_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target bench_plan -j4 >/dev/null
fi
exec "$build/bin/bench_plan" "$@"
