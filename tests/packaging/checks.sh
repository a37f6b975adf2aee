# checks.sh: what each packaging check shares, sourced by it with its build folder as $1.
# Sets $build and $work (a temporary folder removed on exit) and gives fail() to count a
# failed check without stopping and finish() to end with the count.
set -u
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# finish <what was checked>: exits 1 when a check failed, else says that all was as expected.
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "$1 as expected"
}
