# shellcheck shell=bash
# shellcheck disable=SC2034 # what a start sets is read by scripts/test.sh
# Sourced by scripts/test.sh: the streaming server the tests send to, and its TLS front.
# - start_icecast: icecast2 on a free port of 127.0.0.1 with fresh random source and admin
#   passwords; sets ICECAST_PORT, ICECAST_BINARY, ICECAST_SOURCE_PASSWORD, ICECAST_ADMIN_USER and
#   ICECAST_ADMIN_PASSWORD.
# - start_tls_front: socat terminating TLS (a self-signed certificate for localhost and
#   127.0.0.1) in front of icecast2's plain port; sets ICECAST_TLS_PORT and ICECAST_CA.
#
# Needs scripts/lib/peer-processes.sh (start_peer, forget_last_peer, peer_up, process_alive,
# free_port, random_secret, $WORK) and fail MESSAGE from the caller.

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
