#!/usr/bin/env bash
# Starts the daemon in user mode: as the invoking user, on a session bus, with its machine
# folders under the user's data folder. Usage: start-user-mode.sh <build dir>
set -euo pipefail

BUILD=${1:?usage: start-user-mode.sh <build dir>}
DAEMON="$BUILD/bin/KXRavlod"
CTL="$BUILD/bin/ravloctl"
DATA=${XDG_DATA_HOME:-$HOME/.local/share}
export RAVLO_ROOT=${RAVLO_ROOT:-$DATA/Ravlo/root}
export RAVLO_BUS=session
mkdir -p "$RAVLO_ROOT"
RUN_DIR="$DATA/Ravlo/run"
mkdir -p "$RUN_DIR"
chmod 700 "$RUN_DIR"

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$RUN_DIR/dbus.pid" | head -n 1)
    export DBUS_SESSION_BUS_ADDRESS
    echo "$DBUS_SESSION_BUS_ADDRESS" >"$RUN_DIR/dbus.address"
    STARTED_BUS=1
else
    STARTED_BUS=0
fi

# The application, beside the daemon: started when there is a display, else how to start it.
APP="$BUILD/bin/Sorvane"
start_application() {
    [ -x "$APP" ] || return 0
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        nohup env RAVLO_BUS=session RAVLO_ROOT="$RAVLO_ROOT" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
            "$APP" >"$RUN_DIR/Sorvane.out" 2>&1 </dev/null &
        echo "Sorvane started (pid $!); its output is in $RUN_DIR/Sorvane.out"
    else
        echo
        echo "No display here: start the application from a desktop session with"
        echo "  DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS' RAVLO_BUS=session RAVLO_ROOT='$RAVLO_ROOT' $APP"
    fi
}

if "$CTL" wait 0.2 2>/dev/null; then
    echo "A daemon already serves this session bus; not starting another."
    start_application
    exit 0
fi

LOG_OUT="$RUN_DIR/KXRavlod.out"
nohup "$DAEMON" >"$LOG_OUT" 2>&1 </dev/null &
DAEMON_PID=$!
echo "$DAEMON_PID" >"$RUN_DIR/KXRavlod.pid"

if ! "$CTL" wait 15; then
    echo "The daemon did not come up; see $LOG_OUT" >&2
    exit 1
fi

LOG_FILE=$("$CTL" call LogFilePath 2>/dev/null | tr -d '"' || true)
cat <<EOT

KXRavlod runs in user mode (pid $DAEMON_PID), state in $RAVLO_ROOT.
Reach it with:
  export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS' RAVLO_BUS=session
  $CTL call IsInitializationDone
  $CTL call RegisteredBackupPlans
  $CTL listen 60
Log: ${LOG_FILE:-$RAVLO_ROOT/var/log/ravlo/Ravlod.log} (standard output: $LOG_OUT)
Stop it with:
  kill $DAEMON_PID
EOT
if [ "$STARTED_BUS" = 1 ]; then
    echo "  kill \$(cat '$RUN_DIR/dbus.pid')    # the session bus started for it"
fi
start_application
