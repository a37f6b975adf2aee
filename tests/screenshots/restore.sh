#!/usr/bin/env bash
# The restore window and the restore-from-existing-backup assistant: the shooter starts a private
# bus and the daemon in user mode, backs a few files up and saves the pictures.
set -eu
SHOOTER=$RAVLO_BUILD_DIR/bin/restore-shots
TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ ! -x "$SHOOTER" ]; then
    if [ ! -f "$TOP/uikit/CMakeLists.txt" ]; then
        echo "restore.sh: the UI kit is not in this tree; no windows to take" >&2
        exit 0
    fi
    echo "restore.sh: $SHOOTER was not built" >&2
    exit 1
fi
ASAN_OPTIONS=detect_leaks=0 "$SHOOTER" "$RAVLO_SHOTS_DIR"
for shot in files versions dates search progress error-log assistant-destination assistant-backupPlanSelection assistant-restoreBackupPlan assistant-checking; do
    [ -s "$RAVLO_SHOTS_DIR/restore-$shot.png" ] || { echo "restore.sh: restore-$shot.png is missing" >&2; exit 1; }
done
