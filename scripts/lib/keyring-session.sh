#!/usr/bin/env bash
# Runs one command inside a private D-Bus session bus with a fresh, unlocked gnome-keyring, the way
# the keyring tests need it:
#
#     scripts/lib/keyring-session.sh COMMAND [ARG...]
#
# The command sees a private HOME, XDG_RUNTIME_DIR and XDG data/config/cache/state folders (so the
# keyring it gets is a new, empty "login" keyring and never the user's own), DBUS_SESSION_BUS_ADDRESS
# of the private bus and ZELVOR_TEST_KEYRING=1. The keyring daemon and the bus are stopped when the
# command ends; the script exits with the command's status.
#
# The keyring is unlocked up front because gnome-keyring would otherwise ask for a password through
# a prompter window, which cannot open on a headless machine: every store would fail.
#
# scripts/test.sh runs it (rather than sourcing it, as it does the other files here) around each
# test command: it has to start the command inside dbus-run-session.
set -euo pipefail

if [[ "${ZELVOR_KEYRING_SESSION_INNER:-}" != 1 ]]; then
    if (($# == 0)); then
        echo "usage: $0 COMMAND [ARG...]" >&2
        exit 2
    fi
    ZELVOR_KEYRING_SESSION_INNER=1 exec dbus-run-session -- bash "${BASH_SOURCE[0]}" "$@"
fi
unset ZELVOR_KEYRING_SESSION_INNER

session=$(mktemp -d "${TMPDIR:-/tmp}/zelvor-keyring.XXXXXX")
keyring_pid=""

stop_keyring()
{
    local rc=$?
    if [[ -n "$keyring_pid" ]] && kill "$keyring_pid" 2>/dev/null; then
        local tries
        for ((tries = 0; tries < 100; tries++)); do
            kill -0 "$keyring_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$keyring_pid" 2>/dev/null || true
    fi
    rm -rf "$session"
    exit "$rc"
}
trap stop_keyring EXIT

export HOME="$session/home"
export XDG_RUNTIME_DIR="$session/run"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
mkdir -m 700 -p "$HOME" "$XDG_RUNTIME_DIR"
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

# The keyring's password only has to unlock this throw-away keyring; it is never shown.
keyring_password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
if ! printf '%s' "$keyring_password" |
    gnome-keyring-daemon --unlock --components=secrets --daemonize \
        >/dev/null 2>"$session/keyring.log"; then
    echo "keyring-session.sh: gnome-keyring-daemon did not start:" >&2
    cat "$session/keyring.log" >&2
    exit 1
fi
unset keyring_password

# The daemon answers on the bus a moment after it has forked: wait for its name, at most 10 s.
for ((tries = 0; tries < 100; tries++)); do
    if reply=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null); then
        keyring_pid=$(awk '{print $2}' <<<"$reply")
        break
    fi
    sleep 0.1
done
if [[ -z "$keyring_pid" ]]; then
    echo "keyring-session.sh: the Secret Service did not appear on the session bus:" >&2
    cat "$session/keyring.log" >&2
    exit 1
fi

export ZELVOR_TEST_KEYRING=1
"$@"
