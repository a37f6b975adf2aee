#!/bin/sh
# Pictures of the plan set-up assistant: every page, the items sheet (picks and folders), the
# selection with counted picks, the exclusions sheet and the change-settings sheet, saved into
# $RAVLO_SHOTS_DIR. Runs under the X server of the caller (DISPLAY), else offscreen.
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${RAVLO_BUILD_DIR:-$here/build-test}
: "${RAVLO_SHOTS_DIR:?RAVLO_SHOTS_DIR names the folder for the pictures}"
mkdir -p "$RAVLO_SHOTS_DIR"
if [ -n "${DISPLAY:-}" ]; then platform=xcb; else platform=offscreen; fi
RAVLO_SHOTS_DIR=$RAVLO_SHOTS_DIR QT_QPA_PLATFORM=$platform ASAN_OPTIONS=detect_leaks=0 \
  "$build/bin/test_app_Views_Setup" --gtest_filter='Screenshots.*' --gtest_brief=1
for shot in welcome destination items-sheet-smartpicks items-sheet-folders files files-advanced exclusions-sheet name \
            congratulations change-settings; do
    [ -s "$RAVLO_SHOTS_DIR/assistant-$shot.png" ] || { echo "assistant.sh: assistant-$shot.png is missing" >&2; exit 1; }
done
