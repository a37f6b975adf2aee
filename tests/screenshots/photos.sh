#!/bin/sh
# Pictures of the photo plans: the first site's account pages (authorization, waiting for the
# browser, known accounts), its settings and advanced options, the change sheet asking for a new
# authorization, the second site's account entry, every page of the photo-plan assistant and
# both photo selections, saved into $RAVLO_SHOTS_DIR. Runs under the X server of the caller
# (DISPLAY), else offscreen.
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${RAVLO_BUILD_DIR:-$here/build-test}
: "${RAVLO_SHOTS_DIR:?RAVLO_SHOTS_DIR names the folder for the pictures}"
mkdir -p "$RAVLO_SHOTS_DIR"
if [ -n "${DISPLAY:-}" ]; then platform=xcb; else platform=offscreen; fi
RAVLO_SHOTS_DIR=$RAVLO_SHOTS_DIR QT_QPA_PLATFORM=$platform ASAN_OPTIONS=detect_leaks=0 \
  "$build/bin/test_plugins_PhotoSetupUI" --gtest_filter='Screenshots.*' --gtest_brief=1
RAVLO_SHOTS_DIR=$RAVLO_SHOTS_DIR QT_QPA_PLATFORM=$platform ASAN_OPTIONS=detect_leaks=0 \
  "$build/bin/test_app_Views_Photos" --gtest_filter='Screenshots.*' --gtest_brief=1
for shot in account-authentication account-complete-authentication account-users settings-properties \
            settings-advanced-options settings-change-reauthorize account-second-site assistant-welcome \
            assistant-destination assistant-destination-first-site assistant-destination-second-site \
            selection-first-site selection-second-site assistant-name assistant-congratulations; do
    [ -s "$RAVLO_SHOTS_DIR/photos-$shot.png" ] || { echo "photos.sh: photos-$shot.png is missing" >&2; exit 1; }
done
