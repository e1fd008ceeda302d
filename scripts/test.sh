#!/usr/bin/env bash
# The one command that runs every test:
#
#     scripts/test.sh
#
# or, to run one command of your own against the peers (no format check, no build), for example a
# single test executable of a dev build:
#
#     scripts/test.sh --with-peers build/dev/tests/integration/zelvor_integration_tests
#
# 1. installs the packages that are missing (sudo for apt when not root),
# 2. checks the formatting of every C++ file, and that the tree configures without the windows
#    (the no-ui preset: every library below them must build without Qt Widgets),
# 3. runs clang-tidy (the repository's .clang-tidy) over our C++ sources, in parallel on every core
#    and with any finding failing the run: in CI (CI=true) over every source of the product
#    (outside the test and benchmark folders) without the slow path-sensitive analyser, to fit a
#    small machine's half hour; otherwise, analyser included, over the sources changed since the
#    branch left main, committed or not, tests included, and those including a changed header
#    (ZELVOR_TIDY_ALL=1 checks every source with every check),
# 4. starts the real peers the tests talk to, each in a private temporary folder and on free ports
#    or displays, so that it never collides with a sound server, streaming server or X server that
#    already runs: PulseAudio with a null sink and a virtual microphone, PipeWire (with its
#    PulseAudio service and WirePlumber, on a D-Bus session of its own) with the same devices,
#    icecast2 with a TLS front (socat), and Xvfb with a window manager (openbox) on it,
# 5. builds and runs the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer, then the
#    concurrency tests with ThreadSanitizer, each ctest inside a private D-Bus session with an
#    unlocked keyring (scripts/keyring-session.sh),
# 6. stops every process it started, by process id, also when a step fails or it is interrupted.
#
# The peers' addresses reach the tests in environment variables; tests/support/peer_environment.h
# lists them. Set ZELVOR_KEEP_WORK=1 to keep the peers' folder (configuration and logs) after a
# successful run; after a failed run it is always kept.
set -euo pipefail

# Test executables holding tests labelled "concurrency"; only these are built with ThreadSanitizer.
# The run fails when an executable holds such tests but is missing here.
TSAN_TEST_TARGETS=(zelvor_common_tests zelvor_model_tests zelvor_streaming_tests zelvor_audio_tests
    zelvor_encoding_tests)

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$REPO"
# shellcheck source=packages.sh
source "$REPO/scripts/packages.sh"

# --- bookkeeping: phases, started processes, cleanup ---------------------------------------------

PHASE_NAMES=()
PHASE_MILLIS=()
CURRENT_PHASE=""
RUN_START=$(date +%s%3N)

# run_phase NAME COMMAND...: runs one step and records how long it took.
run_phase()
{
    local name=$1
    shift
    echo "==> $name"
    CURRENT_PHASE=$name
    local start
    start=$(date +%s%3N)
    "$@"
    PHASE_NAMES+=("$name")
    PHASE_MILLIS+=($(($(date +%s%3N) - start)))
}

print_timings()
{
    local i
    echo "--- timings"
    for i in "${!PHASE_NAMES[@]}"; do
        printf '  %-34s %8.1f s\n' "${PHASE_NAMES[$i]}" "$(millis_to_seconds "${PHASE_MILLIS[$i]}")"
    done
    printf '  %-34s %8.1f s\n' total "$(millis_to_seconds $(($(date +%s%3N) - RUN_START)))"
}

millis_to_seconds() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }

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

on_exit()
{
    local rc=$?
    trap - EXIT INT TERM
    stop_peers
    if [[ -n "$WORK" && -d "$WORK" ]]; then
        if ((rc == 0)) && [[ "${ZELVOR_KEEP_WORK:-}" != 1 ]]; then
            rm -rf "$WORK"
        else
            # In CI the machine goes away with the folder: show the end of each peer's log.
            if [[ "${CI:-}" == true ]]; then
                local log
                while IFS= read -r log; do
                    echo "--- ${log#"$WORK"/} (last lines)"
                    tail -n 20 "$log"
                done < <(find "$WORK" -type f \( -name '*.log' -o -name '*.out' \) 2>/dev/null | sort)
            fi
            echo "Peer configuration and logs kept in $WORK"
        fi
    fi
    print_timings
    if ((rc == 0)); then
        echo "All tests passed."
    else
        echo "FAILED in step \"${CURRENT_PHASE:-?}\" (exit status $rc)" >&2
    fi
    exit "$rc"
}
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "error: $*" >&2
    exit 1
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

# --- steps -----------------------------------------------------------------------------------------

install_packages() { zelvor_install_packages all; }

check_format()
{
    local -a files
    if git -C "$REPO" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        mapfile -t files < <(git -C "$REPO" ls-files --cached --others --exclude-standard -- \
            src tests bench libs | grep -E '\.(h|cpp)$' | grep -Ev '(^|/)build/' | sort -u)
    else
        mapfile -t files < <(find src tests bench libs -name build -prune -o \
            -type f \( -name '*.h' -o -name '*.cpp' \) -print 2>/dev/null | sort)
    fi
    local -a present=()
    local file
    for file in "${files[@]}"; do
        [[ -f "$file" ]] && present+=("$file")
    done
    ((${#present[@]} > 0)) || return 0
    local -a unformatted
    mapfile -t unformatted < <(clang-format --dry-run --Werror "${present[@]}" 2>&1 |
        grep -E '^[^ :]+:[0-9]+:[0-9]+: error' | cut -d: -f1 | sort -u || true)
    if ((${#unformatted[@]} > 0)); then
        echo "error: these files are not formatted (fix with: clang-format -i FILE...):" >&2
        printf '  %s\n' "${unformatted[@]}" >&2
        return 1
    fi
    echo "${#present[@]} files formatted"
}

# --- clang-tidy ------------------------------------------------------------------------------------

# The configuration whose compile commands clang-tidy reads: every target, tests and benchmarks.
# Configuring it is enough; clang-tidy needs no build.
TIDY_PRESET=tidy

# Prints the commit where this branch left the main line (the merge base with upstream/main, else
# origin/main, else main), or nothing when there is no such branch.
tidy_base()
{
    local ref
    for ref in upstream/main origin/main main; do
        if git -C "$REPO" rev-parse -q --verify "$ref^{commit}" >/dev/null; then
            git -C "$REPO" merge-base HEAD "$ref" || true
            return 0
        fi
    done
}

# select_tidy_sources MODE PATH...: from the given files (relative to the repository), prints the
# sources to check, slowest first (by size) so that no long one starts last. MODE all: the given
# sources. MODE changed: the given sources and every source that includes one of the given
# headers, directly or through other headers. Sources that no target compiles are named on
# standard error and left out: clang-tidy would have no compile command for them.
select_tidy_sources()
{
    python3 - "$REPO" "$REPO/build/$TIDY_PRESET/compile_commands.json" "$@" <<'PY'
import json, os, re, sys

repo, database, mode, given = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
SOURCE = (".c", ".cpp")
HEADER = (".h",)
with open(database) as f:
    compiled = {os.path.relpath(os.path.join(e["directory"], e["file"]), repo) for e in json.load(f)}

sources = {p for p in given if p.endswith(SOURCE)}
if mode == "changed":
    headers = {p for p in given if p.endswith(HEADER)}
    include = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
    includes = {}
    for top in ("src", "libs", "tests", "bench"):
        for folder, subfolders, files in os.walk(os.path.join(repo, top)):
            subfolders[:] = [d for d in subfolders if d != "build"]
            for name in files:
                if name.endswith(SOURCE + HEADER):
                    path = os.path.relpath(os.path.join(folder, name), repo)
                    with open(os.path.join(repo, path), errors="replace") as f:
                        includes[path] = include.findall(f.read())
    # An include names a header by a path relative to an include folder or to the includer's own
    # folder: a suffix of the header's path. Taking one that only looks alike checks a file more.
    pending = list(headers)
    while pending:
        header = pending.pop()
        for path, names in includes.items():
            if any(header == n or header.endswith("/" + n) for n in names):
                if path.endswith(SOURCE):
                    sources.add(path)
                elif path not in headers:
                    headers.add(path)
                    pending.append(path)

for path in sorted(sources - compiled):
    print(f"note: no target compiles {path}; clang-tidy leaves it out", file=sys.stderr)
checked = [p for p in sources if p in compiled]
for path in sorted(checked, key=lambda p: (-os.path.getsize(os.path.join(repo, p)), p)):
    print(path)
PY
}

# Our C++ files under the given folders, tracked or new, without build folders.
our_cpp_files()
{
    if git -C "$REPO" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$REPO" ls-files --cached --others --exclude-standard -- "$@"
    else
        (cd "$REPO" && find "$@" -name build -prune -o -type f -print 2>/dev/null)
    fi | grep -E '\.(h|c|cpp)$' | grep -Ev '(^|/)build/' | sort -u || true
}

run_clang_tidy()
{
    local -a folders=(src libs tests bench) candidates=()
    local mode=all base=""
    if [[ "${CI:-}" != true && "${ZELVOR_TIDY_ALL:-}" != 1 ]]; then
        git -C "$REPO" rev-parse --is-inside-work-tree >/dev/null 2>&1 && base=$(tidy_base)
        if [[ -z "$base" ]]; then
            echo "note: no main branch to compare with; checking every source"
        else
            mode=changed
        fi
    fi
    if [[ "$mode" == changed ]]; then
        local -a changed
        mapfile -t changed < <({
            git -C "$REPO" diff --name-only --diff-filter=d "$base" -- "${folders[@]}" .clang-tidy \
                '*/.clang-tidy'
            git -C "$REPO" ls-files --others --exclude-standard -- "${folders[@]}"
        } | sort -u)
        local since file
        since=$(git -C "$REPO" rev-parse --short "$base")
        for file in "${changed[@]}"; do
            case "$file" in
            .clang-tidy | */.clang-tidy) mode=all ;;
            build/* | */build/*) ;;
            *.h | *.c | *.cpp) candidates+=("$file") ;;
            esac
        done
        if [[ "$mode" == all ]]; then
            echo "a .clang-tidy changed since $since: checking every source"
        elif ((${#candidates[@]} == 0)); then
            echo "no C++ file changed since $since; clang-tidy skipped"
            return 0
        fi
    fi
    if [[ "$mode" == all ]]; then
        mapfile -t candidates < <(our_cpp_files "${folders[@]}")
        if [[ "${CI:-}" == true && "${ZELVOR_TIDY_ALL:-}" != 1 ]]; then
            # CI's small machine has half an hour for the whole run, and clang-tidy over every
            # source would take twelve minutes of it on two cores (the path-sensitive analyser
            # over the product alone eight or more): CI checks the product's code (every source
            # outside the test and benchmark folders) without the analyser, and a local run
            # checks what a change touches, tests included, with it.
            mapfile -t candidates < <(printf '%s\n' "${candidates[@]}" |
                grep -Ev '(^|/)(tests|bench)/' || true)
        fi
    fi

    local tidy
    tidy=$(command -v clang-tidy-14 || command -v clang-tidy) || fail "clang-tidy is not installed"
    configure "$TIDY_PRESET"
    local selected
    local -a sources=()
    selected=$(select_tidy_sources "$mode" "${candidates[@]}")
    [[ -z "$selected" ]] || mapfile -t sources <<<"$selected"
    if ((${#sources[@]} == 0)); then
        echo "no changed source, and no source including a changed header; clang-tidy skipped"
        return 0
    fi
    local jobs
    jobs=$(nproc)
    local extra=""
    if [[ "$mode" == all && "${CI:-}" == true && "${ZELVOR_TIDY_ALL:-}" != 1 ]]; then
        extra="--checks=-clang-analyzer-*"
    fi
    echo "clang-tidy over ${#sources[@]} source(s) ($mode${extra:+, without the analyser})," \
        "$jobs at a time"

    # One clang-tidy per source, each writing to a log of its own so that reports do not
    # interleave; the sources with a finding (or a failure) are collected in "failed".
    local logs
    logs=$(mktemp -d "${TMPDIR:-/tmp}/zelvor-tidy.XXXXXX")
    # shellcheck disable=SC2016 # expanded by the inner shell
    printf '%s\0' "${sources[@]}" | TIDY_EXTRA="$extra" xargs -0 -n 1 -P "$jobs" bash -c \
        '"$0" -p "$2" --quiet ${TIDY_EXTRA:+"$TIDY_EXTRA"} "$3" >"$1/${3//\//_}.log" 2>&1 ||
            echo "$3" >>"$1/failed"' \
        "$tidy" "$logs" "$REPO/build/$TIDY_PRESET"
    if [[ ! -s "$logs/failed" ]]; then
        rm -rf "$logs"
        echo "clang-tidy: no findings"
        return 0
    fi
    local source
    local -a failed reports=()
    mapfile -t failed < <(sort "$logs/failed")
    for source in "${failed[@]}"; do
        reports+=("$logs/${source//\//_}.log")
    done
    # A header's finding comes from every source that includes it: show each finding once, with
    # its notes and code, and whatever else a source's run said (a compile error, a crash).
    awk -v repo="$REPO/" '
        FNR == 1 { shown = 1 }
        /^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$/ { next }
        /^[^ ]+:[0-9]+:[0-9]+: (warning|error): / { shown = !($0 in seen); seen[$0] = 1 }
        shown { print (index($0, repo) == 1 ? substr($0, length(repo) + 1) : $0) }
    ' "${reports[@]}"
    local -a findings
    mapfile -t findings < <(cat "${reports[@]}" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' |
        sed "s#^$REPO/##" | sort -u || true)
    rm -rf "$logs"
    echo "error: clang-tidy failed on ${#failed[@]} of ${#sources[@]} source(s)," \
        "with ${#findings[@]} finding(s):" >&2
    printf '  %s\n' "${findings[@]}" >&2
    return 1
}

make_work_folder()
{
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/zelvor-test.XXXXXX")
    # icecast2 runs as its own user when we are root and must reach its log folder through here.
    chmod 755 "$WORK"
}

PULSE_SINK=zelvor_test_sink
PULSE_MIC_FEED=zelvor_test_mic_feed
PULSE_MIC=zelvor_test_mic

# pactl talking to our daemon, with the daemon's home (the client looks there for its cookie).
private_pactl()
{
    env PULSE_SERVER="$PULSE_SERVER_ADDRESS" HOME="$WORK/pulse/home" pactl "$@"
}

start_pulseaudio()
{
    local dir="$WORK/pulse"
    mkdir -m 700 -p "$dir" "$dir/run" "$dir/home"
    local socket="$dir/native"
    # A private runtime folder and home: no autospawn, no user configuration, no clash with the
    # sound server of the desktop session. The null sink runs at 48000 Hz stereo, as the
    # application asks every stream for; the microphone is a plain (non-monitor) source remapped
    # from a second null sink, so whatever is played into that sink is what the microphone hears.
    # No D-Bus for the daemon: it must not register itself on a desktop session bus, nor
    # autolaunch a bus of its own that would outlive the run.
    start_peer pulseaudio "$dir/pulseaudio.out" env -u DISPLAY DBUS_SESSION_BUS_ADDRESS=disabled: \
        XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home" \
        pulseaudio --daemonize=no --system=no --exit-idle-time=-1 --disallow-exit -n \
        --use-pid-file=no --realtime=no --high-priority=no --no-cpu-limit=yes \
        --log-target=file:"$dir/pulseaudio.log" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$socket" \
        --load="module-null-sink sink_name=$PULSE_SINK rate=48000 channels=2" \
        --load="module-null-sink sink_name=$PULSE_MIC_FEED rate=48000 channels=2" \
        --load="module-remap-source source_name=$PULSE_MIC master=$PULSE_MIC_FEED.monitor"
    local pid=${PEER_PIDS[-1]}
    PULSE_SERVER_ADDRESS="unix:$socket"
    PEER_EXTRA_LOGS=("$dir/pulseaudio.log")
    peer_up PulseAudio "$pid" "$dir/pulseaudio.out" 20 private_pactl info
    PEER_EXTRA_LOGS=()
    private_pactl set-default-sink "$PULSE_SINK"
    private_pactl set-default-source "$PULSE_MIC"
    echo "PulseAudio at $PULSE_SERVER_ADDRESS"
}

# pactl talking to pipewire-pulse. Its PulseAudio service asks for no cookie.
pipewire_pactl()
{
    env PULSE_SERVER="$PIPEWIRE_SERVER_ADDRESS" HOME="$WORK/pipewire/home" pactl "$@"
}

# pipewire_defaults_set: true once both defaults are ours. WirePlumber decides the defaults from
# what pactl asks for, a moment after it was asked (and not at all before it runs).
pipewire_defaults_set()
{
    pipewire_pactl set-default-sink "$PULSE_SINK" &&
        pipewire_pactl set-default-source "$PULSE_MIC" &&
        [[ "$(pipewire_pactl get-default-sink)" == "$PULSE_SINK" ]] &&
        [[ "$(pipewire_pactl get-default-source)" == "$PULSE_MIC" ]]
}

start_pipewire()
{
    local dir="$WORK/pipewire"
    mkdir -m 700 -p "$dir" "$dir/run" "$dir/home"
    mkdir -p "$dir/home/.config/wireplumber/main.lua.d" \
        "$dir/home/.config/wireplumber/bluetooth.lua.d"
    # WirePlumber must not take the machine's sound cards, cameras or Bluetooth devices: they
    # belong to whatever sound server the desktop runs, and the tests need only null sinks.
    cat >"$dir/home/.config/wireplumber/main.lua.d/51-zelvor-test.lua" <<'LUA'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
LUA
    cat >"$dir/home/.config/wireplumber/bluetooth.lua.d/51-zelvor-test.lua" <<'LUA'
bluez_monitor.enabled = false
LUA
    # WirePlumber needs a session bus. This one is private and activates no services, so that
    # nothing is started behind our back and nothing registers on a desktop session's bus.
    local bus="$dir/bus"
    cat >"$dir/bus.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML
    start_peer "D-Bus for PipeWire" "$dir/dbus.log" \
        dbus-daemon --nofork --nopidfile --config-file="$dir/bus.conf"
    peer_up "D-Bus for PipeWire" "${PEER_PIDS[-1]}" "$dir/dbus.log" 20 test -S "$bus"

    # An environment of their own (env -i): a private runtime folder, home and bus, and none of
    # the variables through which a client of the desktop's sound server (PIPEWIRE_REMOTE,
    # PIPEWIRE_RUNTIME_DIR, PULSE_SERVER, DISPLAY) would find it. The configuration is the one
    # the distribution ships, as a user meets it.
    local -a private=(env -i PATH="$PATH" LANG=C.UTF-8 HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run"
        DBUS_SESSION_BUS_ADDRESS="unix:path=$bus")
    start_peer pipewire "$dir/pipewire.log" "${private[@]}" pipewire
    peer_up PipeWire "${PEER_PIDS[-1]}" "$dir/pipewire.log" 20 test -S "$dir/run/pipewire-0"
    start_peer wireplumber "$dir/wireplumber.log" "${private[@]}" wireplumber
    local wireplumber=${PEER_PIDS[-1]}
    start_peer pipewire-pulse "$dir/pipewire-pulse.log" "${private[@]}" pipewire-pulse
    PIPEWIRE_SERVER_ADDRESS="unix:$dir/run/pulse/native"
    peer_up pipewire-pulse "${PEER_PIDS[-1]}" "$dir/pipewire-pulse.log" 20 pipewire_pactl info

    # The same devices as on PulseAudio.
    pipewire_pactl load-module module-null-sink sink_name="$PULSE_SINK" rate=48000 channels=2 \
        >/dev/null
    pipewire_pactl load-module module-null-sink sink_name="$PULSE_MIC_FEED" rate=48000 \
        channels=2 >/dev/null
    pipewire_pactl load-module module-remap-source source_name="$PULSE_MIC" \
        master="$PULSE_MIC_FEED.monitor" >/dev/null
    PEER_EXTRA_LOGS=("$dir/pipewire.log" "$dir/pipewire-pulse.log")
    peer_up WirePlumber "$wireplumber" "$dir/wireplumber.log" 20 pipewire_defaults_set
    PEER_EXTRA_LOGS=()
    echo "$(pipewire_pactl info | sed -n 's/^Server Name: //p') at $PIPEWIRE_SERVER_ADDRESS"
}

ICECAST_SOURCE_PASSWORD=""
ICECAST_ADMIN_USER=admin
ICECAST_ADMIN_PASSWORD=""

write_icecast_config()
{
    local dir=$1 port=$2
    local security=""
    # icecast2 refuses to run as root and changes to its own user when told to; a normal user
    # cannot change owner and runs it as itself.
    if ((EUID == 0)); then
        security="<security><chroot>0</chroot><changeowner><user>icecast2</user><group>icecast</group></changeowner></security>"
    else
        security="<security><chroot>0</chroot></security>"
    fi
    (
        umask 077
        cat >"$dir/icecast.xml" <<XML
<icecast>
    <location>test</location>
    <admin>test@localhost</admin>
    <limits>
        <clients>200</clients>
        <sources>100</sources>
        <source-timeout>10</source-timeout>
        <burst-size>65536</burst-size>
    </limits>
    <authentication>
        <source-password>$ICECAST_SOURCE_PASSWORD</source-password>
        <admin-user>$ICECAST_ADMIN_USER</admin-user>
        <admin-password>$ICECAST_ADMIN_PASSWORD</admin-password>
    </authentication>
    <hostname>127.0.0.1</hostname>
    <listen-socket>
        <port>$port</port>
        <bind-address>127.0.0.1</bind-address>
    </listen-socket>
    <fileserve>1</fileserve>
    <paths>
        <basedir>/usr/share/icecast2</basedir>
        <logdir>$dir/log</logdir>
        <webroot>/usr/share/icecast2/web</webroot>
        <adminroot>/usr/share/icecast2/admin</adminroot>
    </paths>
    <logging>
        <accesslog>access.log</accesslog>
        <errorlog>error.log</errorlog>
        <loglevel>3</loglevel>
    </logging>
    $security
</icecast>
XML
    )
}

icecast_answers() { curl -sf -m 2 "http://127.0.0.1:$1/status-json.xsl"; }

start_icecast()
{
    local dir="$WORK/icecast"
    mkdir -p "$dir/log"
    if ((EUID == 0)); then
        chown icecast2:icecast "$dir/log"
    fi
    ICECAST_SOURCE_PASSWORD=$(random_secret)
    ICECAST_ADMIN_PASSWORD=$(random_secret)
    ICECAST_BINARY=$(command -v icecast2) || fail "icecast2 is not installed"
    local attempt pid
    # The port is free when chosen but another program may bind it first: then try another one.
    for attempt in 1 2 3 4 5; do
        ICECAST_PORT=$(free_port)
        write_icecast_config "$dir" "$ICECAST_PORT"
        start_peer icecast2 "$dir/icecast.out" "$ICECAST_BINARY" -c "$dir/icecast.xml"
        pid=${PEER_PIDS[-1]}
        local tries
        for ((tries = 0; tries < 200; tries++)); do
            icecast_answers "$ICECAST_PORT" >/dev/null 2>&1 && break
            process_alive "$pid" || break
            sleep 0.1
        done
        if icecast_answers "$ICECAST_PORT" >/dev/null 2>&1; then
            echo "icecast2 at http://127.0.0.1:$ICECAST_PORT"
            return 0
        fi
        process_alive "$pid" && break # running but not answering: not a port clash
        echo "icecast2 did not start on port $ICECAST_PORT (attempt $attempt)" >&2
        if ((attempt < 5)); then forget_last_peer; fi
    done
    PEER_EXTRA_LOGS=("$dir/log/error.log")
    peer_up icecast2 "$pid" "$dir/icecast.out" 0 icecast_answers "$ICECAST_PORT"
}

tls_front_answers()
{
    curl -sf -m 2 --cacert "$ICECAST_CA" --resolve "localhost:$1:127.0.0.1" \
        "https://localhost:$1/status-json.xsl"
}

start_tls_front()
{
    local dir="$WORK/tls"
    mkdir -m 700 -p "$dir"
    # The front's own self-signed certificate, for both names a test may connect with.
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj /CN=localhost -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
        -keyout "$dir/key.pem" -out "$dir/cert.pem" >"$dir/openssl.log" 2>&1 ||
        {
            cat "$dir/openssl.log" >&2
            fail "could not make the TLS front's certificate"
        }
    chmod 755 "$dir"
    chmod 600 "$dir/key.pem"
    ICECAST_CA="$dir/cert.pem"
    local attempt pid
    for attempt in 1 2 3 4 5; do
        ICECAST_TLS_PORT=$(free_port)
        # icecast2's own TLS listener keeps a dead mount and spins after a TLS source disconnects;
        # a TLS terminator in front of its plain port does not have that problem.
        start_peer "TLS front" "$dir/socat.log" socat \
            "OPENSSL-LISTEN:$ICECAST_TLS_PORT,bind=127.0.0.1,reuseaddr,fork,cert=$dir/cert.pem,key=$dir/key.pem,verify=0" \
            "TCP:127.0.0.1:$ICECAST_PORT"
        pid=${PEER_PIDS[-1]}
        local tries
        for ((tries = 0; tries < 100; tries++)); do
            tls_front_answers "$ICECAST_TLS_PORT" >/dev/null 2>&1 && break
            process_alive "$pid" || break
            sleep 0.1
        done
        if tls_front_answers "$ICECAST_TLS_PORT" >/dev/null 2>&1; then
            echo "TLS front at https://localhost:$ICECAST_TLS_PORT"
            return 0
        fi
        process_alive "$pid" && break
        echo "the TLS front did not start on port $ICECAST_TLS_PORT (attempt $attempt)" >&2
        if ((attempt < 5)); then forget_last_peer; fi
    done
    peer_up "TLS front" "$pid" "$dir/socat.log" 0 tls_front_answers "$ICECAST_TLS_PORT"
}

start_xvfb()
{
    local dir="$WORK/x11"
    mkdir -p "$dir"
    : >"$dir/display"
    # -displayfd: Xvfb takes the first free display and writes its number once it accepts clients.
    start_peer Xvfb "$dir/xvfb.log" bash -c \
        'exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$1"' Xvfb "$dir/display"
    local pid=${PEER_PIDS[-1]}
    peer_up Xvfb "$pid" "$dir/xvfb.log" 20 test -s "$dir/display"
    X_DISPLAY=":$(tr -d '[:space:]' <"$dir/display")"
    echo "Xvfb on display $X_DISPLAY"
}

# True once the display has a window manager: an EWMH one names itself on the root window.
window_manager_up() { DISPLAY="$X_DISPLAY" wmctrl -m; }

start_window_manager()
{
    local dir="$WORK/x11/openbox"
    mkdir -m 700 "$dir"
    mkdir "$dir/config" "$dir/cache"
    # Every desktop has a window manager, and windows behave differently under one: it decorates
    # and places them, maps them when it decides to, and gives popups their grab. The tests see
    # what users see only with one. The distribution's configuration, and folders of its own.
    start_peer openbox "$dir/openbox.log" env DISPLAY="$X_DISPLAY" HOME="$dir" \
        XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
        openbox --sm-disable --config-file /etc/xdg/openbox/rc.xml
    peer_up openbox "${PEER_PIDS[-1]}" "$dir/openbox.log" 20 window_manager_up
    X_WINDOW_MANAGER=openbox
    echo "openbox on display $X_DISPLAY"
}

start_peers()
{
    make_work_folder
    start_pulseaudio
    start_pipewire
    start_icecast
    start_tls_front
    start_xvfb
    start_window_manager
}

# The variables through which the tests find the peers; see tests/support/peer_environment.h.
peer_environment()
{
    PEER_ENV=(
        PULSE_SERVER="$PULSE_SERVER_ADDRESS"
        ZELVOR_TEST_PULSE_SINK="$PULSE_SINK"
        ZELVOR_TEST_PULSE_MIC="$PULSE_MIC"
        ZELVOR_TEST_PULSE_MIC_FEED="$PULSE_MIC_FEED"
        ZELVOR_TEST_PIPEWIRE_SERVER="$PIPEWIRE_SERVER_ADDRESS"
        ZELVOR_TEST_ICECAST_HOST=127.0.0.1
        ZELVOR_TEST_ICECAST_PORT="$ICECAST_PORT"
        ZELVOR_TEST_ICECAST_TLS_PORT="$ICECAST_TLS_PORT"
        ZELVOR_TEST_ICECAST_CA="$ICECAST_CA"
        ZELVOR_TEST_ICECAST_SOURCE_PASSWORD="$ICECAST_SOURCE_PASSWORD"
        ZELVOR_TEST_ICECAST_ADMIN_USER="$ICECAST_ADMIN_USER"
        ZELVOR_TEST_ICECAST_ADMIN_PASSWORD="$ICECAST_ADMIN_PASSWORD"
        ZELVOR_TEST_ICECAST_BIN="$ICECAST_BINARY"
        DISPLAY="$X_DISPLAY"
        ZELVOR_TEST_WINDOW_MANAGER="$X_WINDOW_MANAGER"
    )
}

# Sanitizer settings for everything that runs an instrumented binary, the builds included (test
# discovery runs each test executable once).
export_sanitizer_options()
{
    local supp="$REPO/tests/sanitizers"
    export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
    export LSAN_OPTIONS="print_suppressions=0"
    [[ -f "$supp/lsan.supp" ]] && LSAN_OPTIONS+=":suppressions=$supp/lsan.supp"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:print_suppressions=0"
    [[ -f "$supp/tsan.supp" ]] && TSAN_OPTIONS+=":suppressions=$supp/tsan.supp"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
}

# run_tests PRESET [CTEST ARG...]: ctest with the peers' variables, inside a private D-Bus session
# with an unlocked keyring.
run_tests()
{
    local preset=$1
    shift
    local rc=0
    env "${PEER_ENV[@]}" bash "$REPO/scripts/keyring-session.sh" ctest --preset "$preset" "$@" || rc=$?
    print_skip_reasons "$preset"
    return "$rc"
}

# print_skip_reasons PRESET: ctest lists skipped tests without their output; show why each was
# skipped (GoogleTest's "file:line: Skipped" and the reason on the next line).
print_skip_reasons()
{
    local log="$REPO/build/$1/Testing/Temporary/LastTest.log"
    [[ -f "$log" ]] || return 0
    if grep -q ': Skipped$' "$log"; then
        echo "--- reasons of skipped tests ($1)"
        grep -A1 ': Skipped$' "$log" | grep -v '^--$' || true
    fi
}

configure() { cmake --preset "$1" --log-level=WARNING; }

# test_executables [CTEST ARG...]: the names of the test executables behind the tests of the full
# (asan) build that match the ctest arguments. Test executables are named after their targets.
test_executables()
{
    ctest --test-dir "$REPO/build/asan" -N "$@" --show-only=json-v1 | python3 -c '
import json, os, sys
for test in json.load(sys.stdin).get("tests", []):
    command = test.get("command") or []
    if command:
        print(os.path.basename(command[0]))' | sort -u
}

# Chooses what to build with ThreadSanitizer: the executables of TSAN_TEST_TARGETS that this tree
# has (a name may be listed before its library lands). Every executable holding concurrency tests
# must be listed, or its concurrency tests would silently never run under ThreadSanitizer.
TSAN_BUILD_TARGETS=()
choose_tsan_targets()
{
    local -a all holders missing=()
    mapfile -t all < <(test_executables)
    mapfile -t holders < <(test_executables -L concurrency)
    local executable
    for executable in "${holders[@]}"; do
        [[ " ${TSAN_TEST_TARGETS[*]} " == *" $executable "* ]] || missing+=("$executable")
    done
    if ((${#missing[@]} > 0)); then
        echo "error: these test executables hold concurrency tests; add them to TSAN_TEST_TARGETS" \
            "at the top of scripts/test.sh so that they also run under ThreadSanitizer:" >&2
        printf '  %s\n' "${missing[@]}" >&2
        return 1
    fi
    TSAN_BUILD_TARGETS=()
    for executable in "${TSAN_TEST_TARGETS[@]}"; do
        if [[ " ${all[*]} " == *" $executable "* ]]; then
            TSAN_BUILD_TARGETS+=("$executable")
        else
            echo "note: $executable (in TSAN_TEST_TARGETS) is not a test executable of this tree"
        fi
    done
    echo "ThreadSanitizer builds: ${TSAN_BUILD_TARGETS[*]:-nothing}"
}

run_tsan()
{
    run_phase "tsan: configure" configure tsan
    run_phase "tsan: build" cmake --build --preset tsan --target "${TSAN_BUILD_TARGETS[@]}"
    run_phase "tsan: ctest" run_tests tsan -j"$(nproc)"
}

# --- the run ---------------------------------------------------------------------------------------

if [[ "${1:-}" == --with-peers ]]; then
    shift
    (($# > 0)) || fail "usage: $0 --with-peers COMMAND [ARG...]"
    run_phase "install missing packages" install_packages
    run_phase "start peers" start_peers
    peer_environment
    export_sanitizer_options
    run_phase "command" env "${PEER_ENV[@]}" bash "$REPO/scripts/keyring-session.sh" "$@"
    run_phase "stop peers" stop_peers
    exit 0
fi

run_phase "install missing packages" install_packages
run_phase "format check" check_format
run_phase "no-ui: configure" configure no-ui
run_phase "clang-tidy" run_clang_tidy
run_phase "start peers" start_peers
peer_environment
export_sanitizer_options
run_phase "asan: configure" configure asan
run_phase "asan: build" cmake --build --preset asan
run_phase "tsan: choose targets" choose_tsan_targets
run_phase "asan: ctest" run_tests asan -j"$(nproc)"
if ((${#TSAN_BUILD_TARGETS[@]} > 0)); then
    run_tsan
fi
run_phase "stop peers" stop_peers
