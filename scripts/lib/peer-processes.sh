# shellcheck shell=bash
# Sourced by scripts/test.sh: the bookkeeping of the peers' processes. Every peer is started with
# start_peer, in a process group of its own, and remembered, so that stop_peers can stop each one
# by its process id (newest first), also when a step fails or the run is interrupted. peer_up
# waits, bounded, until a started peer answers. The peers' configuration and logs go to the
# folder that make_work_folder makes ($WORK).
#
# Needs from the caller: fail MESSAGE (prints it and exits with a failure).

WORK=""
PEER_PIDS=()
PEER_NAMES=()

# Each peer runs in its own process group (setsid keeps the process id), so that stopping it also
# stops what it forked, such as socat's per-connection children.
start_peer()
{
    local name=$1 log=$2
    shift 2
    setsid "$@" </dev/null >"$log" 2>&1 &
    PEER_PIDS+=($!)
    PEER_NAMES+=("$name")
}

# Forgets the newest peer after it has exited by itself (a start that is retried elsewhere).
forget_last_peer()
{
    wait "${PEER_PIDS[-1]}" 2>/dev/null || true
    unset 'PEER_PIDS[-1]' 'PEER_NAMES[-1]'
}

# True while the process exists and is not a zombie waiting to be reaped.
process_alive()
{
    local state
    [[ -r /proc/$1/stat ]] || return 1
    state=$(sed -E 's/^.*\) ([A-Za-z]).*$/\1/' "/proc/$1/stat" 2>/dev/null) || return 1
    [[ -n "$state" && "$state" != Z && "$state" != X ]]
}

group_alive()
{
    process_alive "$1" && return 0
    # The leader is gone: reap it, then look for what is left of its group.
    wait "$1" 2>/dev/null || true
    kill -0 -- "-$1" 2>/dev/null
}

stop_peers()
{
    ((${#PEER_PIDS[@]} > 0)) || return 0
    local i pid tries
    # Newest first: the TLS front goes before the server behind it.
    for ((i = ${#PEER_PIDS[@]} - 1; i >= 0; i--)); do
        kill -TERM -- "-${PEER_PIDS[$i]}" 2>/dev/null || kill -TERM "${PEER_PIDS[$i]}" 2>/dev/null || true
    done
    # icecast2 takes two or three seconds to leave; give everything 15 s, then force it.
    for ((tries = 0; tries < 150; tries++)); do
        local running=0
        for pid in "${PEER_PIDS[@]}"; do
            group_alive "$pid" && running=1
        done
        ((running)) || break
        sleep 0.1
    done
    for i in "${!PEER_PIDS[@]}"; do
        pid=${PEER_PIDS[$i]}
        if group_alive "$pid"; then
            echo "warning: ${PEER_NAMES[$i]} (pid $pid) ignored SIGTERM; killing it" >&2
            kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    PEER_PIDS=()
    PEER_NAMES=()
}

# peer_up NAME PID LOG SECONDS PROBE...: waits for PROBE to succeed while the peer is running; on
# failure prints the peer's log (and any further files named in PEER_EXTRA_LOGS) and fails.
PEER_EXTRA_LOGS=()
peer_up()
{
    local name=$1 pid=$2 log=$3 seconds=$4
    shift 4
    local tries
    for ((tries = 0; tries < seconds * 10; tries++)); do
        "$@" >/dev/null 2>&1 && return 0
        process_alive "$pid" || break
        sleep 0.1
    done
    "$@" >/dev/null 2>&1 && return 0
    echo "error: $name did not come up; its log:" >&2
    local file
    for file in "$log" "${PEER_EXTRA_LOGS[@]}"; do
        [[ -f "$file" ]] && { echo "--- $file" >&2; tail -n 50 "$file" >&2; }
    done
    return 1
}

# A TCP port on 127.0.0.1 that nothing listens on now, taken from below the kernel's range of
# ephemeral ports so that outgoing connections do not take it meanwhile. Whoever binds it still
# checks that it came up, because another program may take it first.
free_port()
{
    local port tries
    for ((tries = 0; tries < 100; tries++)); do
        port=$((20000 + RANDOM % 12000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    fail "found no free TCP port"
}

random_secret() { od -An -N18 -tx1 /dev/urandom | tr -d ' \n'; }

make_work_folder()
{
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/zelvor-test.XXXXXX")
    # icecast2 runs as its own user when we are root and must reach its log folder through here.
    chmod 755 "$WORK"
}
