#!/usr/bin/env bash
# Builds harbolink and runs it against the bundled local VPN service, with a real OpenVPN server in
# a network namespace of its own when the machine allows it (root, /dev/net/tun, OpenVPN), else
# with a stand-in that plays OpenVPN. The tunnel goes through the tunnel helper, which the script
# runs standalone as root; the client runs as the user who called sudo (SUDO_USER), else as root.
# Installs what it needs first. Everything it starts is stopped and removed when the client ends
# (or on Ctrl+C).
#   scripts/run-demo.sh [--announce-version VERSION]   (another version makes the client offer an update)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

announce=1.0.0
if [ "${1:-}" = "--announce-version" ]; then
    announce=${2:?--announce-version takes a version}
fi

scripts/deps.sh demo

state=$top/build/demo-state
build=$top/build/demo
port=47443
mkdir -p "$state"
scripts/make-pki.sh "$state/pki"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBOLINK_BUILD_DEMO=ON \
    -DHARBOLINK_API_HOST=localhost:$port -DHARBOLINK_INSTALLER_HOST=localhost:$port \
    -DHARBOLINK_EXTRA_CA_CERT="$state/pki/ca.pem" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

pids=()
cleanup() {
    trap - EXIT INT TERM
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ss -ltn "sport = :$port" | grep -q LISTEN; then
    echo "Port $port is taken: is another demo running?" >&2
    exit 1
fi

# Who runs the client: the user who called sudo, else whoever runs this script.
client_user=$(id -un)
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    client_user=$SUDO_USER
fi
client_uid=$(id -u "$client_user")
# The helper's socket and session folders; the client and its relay find them through this.
helper_dir=$state/helper
rm -rf "$helper_dir"
mkdir -p "$helper_dir"
chmod 755 "$helper_dir"
export HARBOLINK_HELPER_SOCKET=$helper_dir/helper.sock
# Sessions in this machine's own network namespace run without firewall rules: the client takes
# its "Block traffic outside the VPN" from its settings, kept for the demo service's organisation
# apart from any other, so a first demo run starts with it off.
client_home=$(getent passwd "$client_user" | cut -d: -f6)
demo_settings="$client_home/.config/Harbolink Demo Networks/harbolink.conf"
as_client() { if [ "$client_user" = "$(id -un)" ]; then "$@"; else runuser -u "$client_user" -- "$@"; fi; }
if [ ! -e "$demo_settings" ]; then
    as_client mkdir -p "$(dirname "$demo_settings")"
    printf '[mainwindow]\nblocktraffic=false\n' | as_client tee "$demo_settings" >/dev/null
    chmod 600 "$demo_settings"
fi

# The VPN server: real when possible, through the tunnel helper (root).
tunnel_address=
if [ "$(id -u)" -eq 0 ] && [ -c /dev/net/tun ] && [ -x /usr/sbin/openvpn ]; then
    if [ "$client_user" != root ] && ! id -nG "$client_user" | tr ' ' '\n' | grep -qx harbolink; then
        echo "Note: $client_user is not in the group harbolink, so the helper will refuse the tunnel." >&2
        echo "      Add the user with: sudo adduser $client_user harbolink (then log in again)." >&2
    fi
    # Rules in this namespace would cut the machine off: an nft that does not exist makes a session
    # that asks for them all the same fail closed.
    HARBOLINK_NFT=/nonexistent/harbolink-demo/nft \
        "$build/bin/harbolink-helper" --socket "$HARBOLINK_HELPER_SOCKET" > "$state/helper.log" 2>&1 &
    pids+=($!)
    "$build/bin/harbolink-vpn-lab" --client-config "$state/client.ovpn" --ca "$state/vpn-ca.pem" \
        --account demo@harbolink.test:harbolink --account expired@harbolink.test:harbolink \
        > "$state/lab.out" 2> "$state/lab.log" &
    pids+=($!)
    for _ in $(seq 1 60); do
        grep -q '^ready' "$state/lab.out" 2>/dev/null && break
        kill -0 "${pids[-1]}" 2>/dev/null || break
        sleep 0.5
    done
    tunnel_address=$(sed -n 's/^ready //p' "$state/lab.out")
fi
if [ -n "$tunnel_address" ]; then
    mode="a real OpenVPN server in the network namespace $(ip netns list | grep -o '^hl-lab-[0-9]*' | head -1)"
else
    [ -s "$state/lab.log" ] && cat "$state/lab.log" >&2
    cmake --build "$build" --target harbolink-fake-openvpn >/dev/null
    cp "$build/bin/fake-openvpn/openvpn" "$build/bin/openvpn/openvpn"
    # The stand-in opens the management socket where the client looks for it.
    mkdir -p "$helper_dir/session-$client_uid"
    chown "$client_user" "$helper_dir/session-$client_uid"
    cat > "$state/client.ovpn" <<'CONF'
# No tunnel can be made on this machine (it needs root, /dev/net/tun and OpenVPN): a stand-in
# plays OpenVPN in place of the relay, opening the management interface and reporting made-up
# traffic.
#fake bytecount-start 0 0
#fake bytecount-step 220000 60000
CONF
    : > "$state/vpn-ca.pem"
    mode="a stand-in for OpenVPN (no tunnel: run as root on a machine with /dev/net/tun for a real one)"
fi

# A small installer for the update offer: it only says that it ran.
cat > "$state/installer.sh" <<'INST'
#!/bin/sh
echo "harbolink demo installer: a real one would install the new version now." > harbolink_installer.log
INST

"$build/bin/harbolink-demo-service" --cert "$state/pki/server.pem" --key "$state/pki/server.key" --port $port \
    --announce-version "$announce" --vpn-config "$state/client.ovpn" --installer "$state/installer.sh" \
    --vpn-ca "$state/vpn-ca.pem" 2> "$state/service.log" &
pids+=($!)
for _ in $(seq 1 40); do
    ss -ltn "sport = :$port" | grep -q LISTEN && break
    sleep 0.25
done

# Traffic through the tunnel while it is up, so that the chart has something to show: bursts of
# pings of changing size to the server's tunnel address, about 1 to 3 Mbit/s each way.
if [ -n "$tunnel_address" ]; then
    ( while :; do
          ping -q -n -c 100 -i 0.02 -s $((2000 + RANDOM % 6000)) -W 1 "$tunnel_address" >/dev/null 2>&1 || sleep 1
      done ) &
    pids+=($!)
fi

# A display: the user's, else a virtual one.
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    exec 3< <(Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x900x24 2>/dev/null)
    pids+=($!)
    read -r number <&3
    export DISPLAY=:$number
    echo "No display found: the client runs on the virtual display $DISPLAY."
    echo "Take a look with:  DISPLAY=$DISPLAY import -window root shot.png"
fi

cat <<INFO

harbolink demo
  service:  https://localhost:$port (log: $state/service.log)
  tunnel:   $mode
  client:   runs as $client_user (helper log: $state/helper.log)
  accounts: demo@harbolink.test     / harbolink   may connect
            expired@harbolink.test  / harbolink   signs in, but may not connect
            anything else                         refused ("Invalid email or password.")
  note:     "Block traffic outside the VPN" starts off here: the demo's helper runs in this
            machine's own network and refuses to hold firewall rules there (a connect with it on
            fails with the reason)

INFO

workdir="$state/run"
mkdir -p "$workdir"
if [ "$client_user" != "$(id -un)" ]; then
    chown "$client_user" "$workdir"
    ( cd "$workdir" && runuser -u "$client_user" -- env DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" \
        HARBOLINK_HELPER_SOCKET="$HARBOLINK_HELPER_SOCKET" \
        "$build/bin/harbolink" ) &
else
    ( cd "$workdir" && "$build/bin/harbolink" ) &
fi
client=$!
pids+=($client)
wait "$client" || true
