#!/usr/bin/env bash
# The Debian 12 packages this project needs, and one idempotent install function.
#
# Source it from another script:
#     source scripts/packages.sh
#     zelvor_install_packages build runtime       # groups: build runtime peers oracles, or all
# or run it directly:
#     scripts/packages.sh [group...]               # default: all
#
# Installing checks with dpkg-query first and touches apt only when something is missing: then it
# runs one `apt-get update` and one `apt-get install`, with their output in a log file that is shown
# only when they fail. As a normal user it uses sudo for apt and nothing else.

# Compilers, build tools, the libraries the product links and the formatting and lint tools.
ZELVOR_BUILD_PACKAGES=(
    cmake ninja-build g++ pkgconf ccache
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-qpa-plugins libxkbcommon-dev
    qtkeychain-qt6-dev libsecret-1-dev libpulse-dev
    libopus-dev libogg-dev libmp3lame-dev libavcodec-dev libavformat-dev libavutil-dev
    libsoxr-dev libsndfile1-dev libfftw3-dev libebur128-dev
    clang-format clang-tidy
)

# What the application needs at run time beyond the shared libraries it links: QtKeychain loads
# libsecret with dlopen, and the platform plugins are not a link dependency. The SVG library draws
# the windows' symbols; the screenshots and the tests that measure text use DejaVu Sans. xdg-open
# opens folders in the file manager and pages (the sign-in, a download) in the browser.
ZELVOR_RUNTIME_PACKAGES=(
    libsecret-1-0 qt6-qpa-plugins libqt6svg6 fonts-dejavu-core xdg-utils
)

# The real peers the tests talk to (sound server, streaming server, TLS front, X server with its
# window manager, D-Bus and the keyring) and the command-line tools the test scripts use to start
# and probe them. dbus-x11 is left out on purpose: with it, libdbus autolaunches a session bus that
# outlives the tests.
ZELVOR_PEER_PACKAGES=(
    pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber
    icecast2 socat openssl curl
    xvfb xauth x11-apps imagemagick xdotool trayer openbox wmctrl
    dbus gnome-keyring libsecret-tools python3-dbus python3-gi
)

# Independent tools the tests use to check what the product writes, stress-ng, to load every
# core beside the suite when checking that the real-peer tests hold on a busy machine, and
# darkice and butt, the streamers the application's benchmark measures itself against.
ZELVOR_ORACLE_PACKAGES=(
    ffmpeg sox libsox-fmt-all opus-tools vorbis-tools oggz-tools sndfile-programs stress-ng darkice
    butt
)

# Prints the packages of the given groups that are not installed, one per line.
zelvor_missing_packages()
{
    local -a wanted=()
    local group
    for group in "$@"; do
        case "$group" in
        build) wanted+=("${ZELVOR_BUILD_PACKAGES[@]}") ;;
        runtime) wanted+=("${ZELVOR_RUNTIME_PACKAGES[@]}") ;;
        peers) wanted+=("${ZELVOR_PEER_PACKAGES[@]}") ;;
        oracles) wanted+=("${ZELVOR_ORACLE_PACKAGES[@]}") ;;
        all)
            wanted+=("${ZELVOR_BUILD_PACKAGES[@]}" "${ZELVOR_RUNTIME_PACKAGES[@]}"
                "${ZELVOR_PEER_PACKAGES[@]}" "${ZELVOR_ORACLE_PACKAGES[@]}")
            ;;
        *)
            echo "packages.sh: unknown package group '$group'" >&2
            return 2
            ;;
        esac
    done
    local -A installed=()
    local package status
    # One query for the lot. "installed" only: a removed package whose configuration files remain
    # ("rc") counts as missing; a package dpkg has never seen is simply absent from the answer.
    while read -r package status; do
        [[ "$status" == installed ]] && installed[${package%%:*}]=1
    done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true)
    local -A seen=()
    for package in "${wanted[@]}"; do
        [[ -n "${seen[$package]:-}" || -n "${installed[$package]:-}" ]] && continue
        seen[$package]=1
        echo "$package"
    done
}

# Installs whatever of the given groups (default: all) is missing. Quiet when nothing is missing.
zelvor_install_packages()
{
    (($# > 0)) || set -- all
    local listed
    listed=$(zelvor_missing_packages "$@") || return
    [[ -z "$listed" ]] && return 0
    local -a missing
    mapfile -t missing <<<"$listed"

    local -a as_root=()
    if ((EUID != 0)); then
        if ! command -v sudo >/dev/null; then
            echo "packages.sh: these packages are missing and sudo is not available:" >&2
            printf '  %s\n' "${missing[@]}" >&2
            return 1
        fi
        as_root=(sudo)
    fi

    local log
    log=$(mktemp "${TMPDIR:-/tmp}/zelvor-apt.XXXXXX.log")
    echo "Installing ${#missing[@]} missing packages (apt log: $log)"
    if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >"$log" 2>&1 ||
        ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
            --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}" >>"$log" 2>&1; then
        echo "packages.sh: installing failed; apt said:" >&2
        cat "$log" >&2
        return 1
    fi
    rm -f "$log"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    set -euo pipefail
    zelvor_install_packages "$@"
fi
