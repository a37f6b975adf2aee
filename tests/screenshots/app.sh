#!/usr/bin/env bash
# The application's windows: the shooter starts a private bus and the daemon in user mode, sets
# each scene up for real and saves the pictures; every picture it names must exist.
set -eu
SHOOTER=$RAVLO_BUILD_DIR/bin/sorvane-shots
TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ ! -x "$SHOOTER" ]; then
    # The windows are built only with the UI kit; without it there is nothing to show.
    if [ ! -f "$TOP/uikit/CMakeLists.txt" ]; then
        echo "app.sh: the UI kit is not in this tree; no windows to take" >&2
        exit 0
    fi
    echo "app.sh: $SHOOTER was not built" >&2
    exit 1
fi
ASAN_OPTIONS=detect_leaks=0 "$SHOOTER" "$RAVLO_SHOTS_DIR"
for shot in not-running plan-list disconnected-row paused-row settings-menu tools-menu remove-sheet preferences user-guide password-mismatch; do
    [ -s "$RAVLO_SHOTS_DIR/app-$shot.png" ] || { echo "app.sh: app-$shot.png is missing" >&2; exit 1; }
done
