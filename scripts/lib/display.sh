# shellcheck shell=bash
# shellcheck disable=SC2034 # what a start sets is read by scripts/test.sh
# Sourced by scripts/test.sh: the X display the window tests draw on.
# - start_xvfb: Xvfb on the first free display; sets X_DISPLAY.
# - start_window_manager: openbox on that display; sets X_WINDOW_MANAGER.
#
# Needs scripts/lib/peer-processes.sh (start_peer, peer_up, $WORK).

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
