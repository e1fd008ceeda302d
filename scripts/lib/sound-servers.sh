# shellcheck shell=bash
# shellcheck disable=SC2034 # what a start sets is read by scripts/test.sh
# Sourced by scripts/test.sh: the two sound servers the tests capture from, each private (its own
# runtime folder, home and socket) and with the same devices: a null sink ($PULSE_SINK, the
# "output" whose monitor is captured) and a microphone ($PULSE_MIC, a plain source fed through a
# second null sink, $PULSE_MIC_FEED).
# - start_pulseaudio: PulseAudio; sets PULSE_SERVER_ADDRESS.
# - start_pipewire: PipeWire with its PulseAudio service and WirePlumber, on a D-Bus session bus
#   of its own; sets PIPEWIRE_SERVER_ADDRESS.
#
# Needs scripts/lib/peer-processes.sh (start_peer, peer_up, $WORK from make_work_folder).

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
