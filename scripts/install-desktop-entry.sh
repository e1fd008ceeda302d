#!/usr/bin/env bash
# Installs the application's desktop entry and icon for the current user, so that it appears in
# the application menu and the desktop hands "zelvorbroadcaster://" addresses (the sign-in's
# redirect) to it:
#
#     scripts/install-desktop-entry.sh <path of the zelvor-broadcaster executable>
#
# Writes only below $XDG_DATA_HOME (default ~/.local/share); the desktop database and the scheme's
# default handler are updated when their tools are there.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
executable=$(realpath "$1")
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
applications="$data_home/applications"
icons="$data_home/icons/hicolor/scalable/apps"
mkdir -p "$applications" "$icons"

# The path goes into the Exec key in double quotes; the few characters that would need escapes
# there (and "|" and "&", which mean something to sed below) are refused rather than escaped.
if [[ "$executable" == *[\"\\\$\`\|\&]* ]]; then
    echo "install-desktop-entry.sh: cannot name $executable in a desktop entry" >&2
    exit 1
fi
sed "s|@ZELVOR_EXECUTABLE@|\"$executable\"|" "$REPO/data/zelvorbroadcaster.desktop.in" \
    >"$applications/zelvorbroadcaster.desktop.tmp"
mv "$applications/zelvorbroadcaster.desktop.tmp" "$applications/zelvorbroadcaster.desktop"
cp "$REPO/data/icons/zelvorbroadcaster.svg" "$icons/zelvorbroadcaster.svg"

if command -v update-desktop-database >/dev/null; then
    update-desktop-database "$applications" >/dev/null 2>&1 || true
fi
if command -v xdg-mime >/dev/null; then
    xdg-mime default zelvorbroadcaster.desktop x-scheme-handler/zelvorbroadcaster || true
fi
