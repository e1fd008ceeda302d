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
#    icecast2 with a TLS front (socat), and Xvfb with a window manager (openbox) on it (each
#    concern in a file of its own under scripts/lib/, sourced below),
# 5. builds and runs the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer, then the
#    concurrency tests with ThreadSanitizer, each ctest inside a private D-Bus session with an
#    unlocked keyring (scripts/lib/keyring-session.sh),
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

# The peers, one file per concern: their processes' bookkeeping, the sound servers, icecast2 with
# its TLS front, and the X display with its window manager. The bus and keyring each test command
# runs in are scripts/lib/keyring-session.sh's.
# shellcheck source=lib/peer-processes.sh
source "$REPO/scripts/lib/peer-processes.sh"
# shellcheck source=lib/sound-servers.sh
source "$REPO/scripts/lib/sound-servers.sh"
# shellcheck source=lib/icecast.sh
source "$REPO/scripts/lib/icecast.sh"
# shellcheck source=lib/display.sh
source "$REPO/scripts/lib/display.sh"

# --- bookkeeping: phases, cleanup -----------------------------------------------------------------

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
    env "${PEER_ENV[@]}" bash "$REPO/scripts/lib/keyring-session.sh" ctest --preset "$preset" "$@" || rc=$?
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
    run_phase "command" env "${PEER_ENV[@]}" bash "$REPO/scripts/lib/keyring-session.sh" "$@"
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
