#!/usr/bin/env bash
# The tray agent and the uninstaller: the status menu while the daemon runs, a notice as the
# desktop's notification server (dunst) draws it, and the uninstaller's result page.
set -eu
SHOOTER=$RAVLO_BUILD_DIR/bin/agent-shots
if [ ! -x "$SHOOTER" ]; then
    echo "agent.sh: $SHOOTER was not built" >&2
    exit 1
fi
"$SHOOTER" "$RAVLO_SHOTS_DIR"
for shot in agent-status-menu agent-notice-dunst uninstaller-result; do
    [ -s "$RAVLO_SHOTS_DIR/$shot.png" ] || { echo "agent.sh: $shot.png is missing" >&2; exit 1; }
done
