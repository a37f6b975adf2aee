#!/bin/sh
# Runs the FTP benchmark from a Release build, configured and built in build-rel/ when it is
# missing (RAVLO_BENCH_BUILD names another build folder). Arguments go to bench_ftp:
#
#     bench/ftp/ftp_bench.sh [--large-files N] [--large-bytes N] [--small-files N] [--runs N] [--work DIR]
#                            [--only large|small|tree] [--tls] [--no-curl] [--commands FILE]
#                            [--servers one-thread,thread,process] [--tools-nice N]
#
# The documents tree against lftp and the floor (lftp sending the tree the daemon stored), plain
# and over TLS, three runs each:
#
#     bench/ftp/ftp_bench.sh --only tree --no-curl --runs 3
#     bench/ftp/ftp_bench.sh --only tree --no-curl --runs 3 --tls
#
# The same on the server with one thread for every session (its default) and with a process per
# session, as many servers run, each figure of both in the same run:
#
#     bench/ftp/ftp_bench.sh --only tree --no-curl --runs 3 --servers one-thread,process [--tls]
#
# Run it as root to have the plan owned by a second account, as a user's plan would be.
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${RAVLO_BENCH_BUILD:-$here/build-rel}

if [ ! -x "$build/bin/bench_ftp" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAVLO_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target bench_ftp -j4 >/dev/null
fi
exec "$build/bin/bench_ftp" "$@"
