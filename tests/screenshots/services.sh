#!/usr/bin/env bash
# The application's service windows: the background service's state page (not running, starting,
# failed start, initializing), the failed-files log, the feedback window and its report, the about
# box and licence, the quit notice, the alert on an unsupported system, and the one-click offer (attached and network drives) with its
# exclusions sheet, and the plan assistant opened on that offer. Every picture named here must exist.
set -eu
SHOOTER=$RAVLO_BUILD_DIR/bin/services-shots
TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ ! -x "$SHOOTER" ]; then
    if [ ! -f "$TOP/uikit/CMakeLists.txt" ]; then
        echo "services.sh: the UI kit is not in this tree; no windows to take" >&2
        exit 0
    fi
    echo "services.sh: $SHOOTER was not built" >&2
    exit 1
fi
ASAN_OPTIONS=detect_leaks=0 "$SHOOTER" "$RAVLO_SHOTS_DIR"
for shot in state-not-running state-starting state-start-failed state-initializing error-log feedback \
            feedback-report about-box license quit-notice quit-notice-paused system-not-supported one-click one-click-network one-click-exclusions \
            assistant-one-click; do
    [ -s "$RAVLO_SHOTS_DIR/services-$shot.png" ] || { echo "services.sh: services-$shot.png is missing" >&2; exit 1; }
done
