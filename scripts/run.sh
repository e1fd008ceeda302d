#!/usr/bin/env bash
# Builds the application with the release preset and starts it, passing on this script's
# arguments:
#
#     scripts/run.sh [ARG...]
#
# Installs the build and run-time packages that are missing first (sudo for apt when not root),
# and the desktop entry and icon for the current user (the application menu, and the sign-in's
# "zelvorbroadcaster://" redirect).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=packages.sh
source scripts/packages.sh
zelvor_install_packages build runtime

cmake --preset release --log-level=WARNING
cmake --build --preset release --target zelvor-broadcaster
scripts/install-desktop-entry.sh build/release/src/app/zelvor-broadcaster
exec build/release/src/app/zelvor-broadcaster "$@"
