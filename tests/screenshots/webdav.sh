#!/bin/sh
# Pictures of the online-disk (WebDAV) set-up: the add view after the account check and the
# remote folder browser, saved into $RAVLO_SHOTS_DIR. Runs under the X server of the caller
# (DISPLAY), else under the offscreen platform.
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${RAVLO_BUILD_DIR:-$here/build-test}
: "${RAVLO_SHOTS_DIR:?RAVLO_SHOTS_DIR names the folder for the pictures}"
mkdir -p "$RAVLO_SHOTS_DIR"
if [ -n "${DISPLAY:-}" ]; then platform=xcb; else platform=offscreen; fi
RAVLO_SHOTS_DIR=$RAVLO_SHOTS_DIR QT_QPA_PLATFORM=$platform ASAN_OPTIONS=detect_leaks=0 \
  "$build/bin/test_plugins_IDiskSetupUI" --gtest_filter='*Screenshots' --gtest_brief=1
