# Starting a server on a free port for tests, sourced by the start-*.sh scripts beside it.
#
# A free port is only free until something binds it: servers started side by side by other tests
# may take the one picked here before this server binds it. So a server counts as started only
# once this very process listens on the port and answers; one that ended while starting on a
# port picked here is started again on another.
#
#   serve <name> <log> <fixed-port> <configure> <start> <probe>
#
# <configure> writes the server's files for $port; <start> runs it in the background and execs
# the server (its pid is taken from $!); <probe> succeeds once it answers on $port. Prints
# "PORT <n>", then stays until the server ends (and stops it when stopped). <fixed-port>: the
# port asked for, or empty.

free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Whether process $1 (not another program that took the port) listens on 127.0.0.1:$2.
listens_on() {
    ss -Hltnp "sport = :$2" 2>/dev/null | grep -q "pid=$1,"
}

serve() {
    local name=$1 log=$2 fixed=$3 configure=$4 start=$5 probe=$6 attempt tries=1
    [ -n "$fixed" ] || tries=5
    pid=
    trap '[ -z "$pid" ] || { kill $pid 2>/dev/null; wait $pid 2>/dev/null; } || true' TERM INT EXIT
    for attempt in $(seq 1 "$tries"); do
        port=${fixed:-$(free_port)}
        "$configure"
        "$start" &
        pid=$!
        for _ in $(seq 1 300); do
            if listens_on "$pid" "$port" && "$probe"; then
                echo "PORT $port"
                wait "$pid"
                exit $?
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            echo "$name did not answer" >&2
            exit 1
        fi
        wait "$pid" 2>/dev/null || true
        pid=
        [ "$attempt" -lt "$tries" ] && echo "$name ended while starting on port $port; trying another port" >&2
    done
    echo "$name ended" >&2
    [ ! -f "$log" ] || tail -20 "$log" >&2
    exit 1
}
