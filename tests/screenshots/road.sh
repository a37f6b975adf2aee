#!/bin/sh
# The road a new user takes, driven with clicks and keys on the shown windows: the test program
# saves a picture of each window it passes, at the size the window opens with, into
# $RAVLO_SHOTS_DIR. Runs under the X server of the caller (DISPLAY).
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${RAVLO_BUILD_DIR:-$here/build-test}
: "${RAVLO_SHOTS_DIR:?RAVLO_SHOTS_DIR names the folder for the pictures}"
if [ ! -x "$build/bin/test_app_Road" ]; then
    if [ ! -f "$here/uikit/CMakeLists.txt" ]; then
        echo "road.sh: the UI kit is not in this tree; no windows to take" >&2
        exit 0
    fi
    echo "road.sh: $build/bin/test_app_Road was not built" >&2
    exit 1
fi
mkdir -p "$RAVLO_SHOTS_DIR"
RAVLO_SHOTS_DIR=$RAVLO_SHOTS_DIR QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 "$build/bin/test_app_Road" --gtest_brief=1
for shot in main-first-launch assistant-welcome assistant-destination assistant-items-sheet assistant-name \
            main-up-to-date restore-window restore-search restore-completed restore-deleted recovery-destination recovery-plan; do
    [ -s "$RAVLO_SHOTS_DIR/road-$shot.png" ] || { echo "road.sh: road-$shot.png is missing" >&2; exit 1; }
done
