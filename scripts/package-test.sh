#!/usr/bin/env bash
# The Debian package, end to end, as root: builds it (scripts/package.sh), installs it with apt-get,
# starts the helper as its systemd units would (under systemd-socket-activate, with the units' own
# command line and socket), makes a throwaway user in the group harbolink, and runs the installed
# client as that user on a virtual display against the local service: sign in, connect through a
# real OpenVPN server in a network namespace of the test's own, disconnect, quit. Then purges the
# package, whose own scripts stop the helper, and checks that nothing of it is left.
#   scripts/package-test.sh TEST_BUILD [PACKAGE_BUILD]
# TEST_BUILD is a test build (its bin/ has the throwaway-user tool, the VPN lab and the demo
# service); PACKAGE_BUILD defaults to build/package. With HARBOLINK_PACKAGE_TEST_SHOTS=DIR it keeps
# pictures of the display at each step there. Exits 0 when it passed, 77 when it cannot run
# here (saying why; with HARBOLINK_REQUIRE_PEERS=1 that is a failure, 1), 1 when it failed.
#
# The client runs in the machine's own network namespace: its leak protection is switched off in
# its settings (firewall rules there would cut this machine off). The installed client trusts the
# system's CA store only; the service's test CA is added to a copy of the store that is bind-mounted
# over it in a mount namespace of the client's own, never to the machine's store.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

tests=$(cd "${1:?usage: package-test.sh TEST_BUILD [PACKAGE_BUILD]}" && pwd)
package_build=${2:-build/package}
port=47443
started=$(date +%s)

# A picture of the whole display, kept when asked for.
shot() {
    [ -n "${HARBOLINK_PACKAGE_TEST_SHOTS:-}" ] && [ -n "${test_display:-}" ] || return 0
    mkdir -p "$HARBOLINK_PACKAGE_TEST_SHOTS"
    /usr/bin/python3 -c 'import os, sys; from PIL import ImageGrab
ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).save(sys.argv[1])' "$HARBOLINK_PACKAGE_TEST_SHOTS/$1.png" || true
}
say() { echo "package test: $*"; }
fail() {
    say "FAILED: $*" >&2
    shot failure
    exit 1
}
skip() {
    if [ "${HARBOLINK_REQUIRE_PEERS:-0}" = 1 ]; then
        fail "cannot run here, and HARBOLINK_REQUIRE_PEERS=1 requires it: $*"
    fi
    say "SKIPPED: $*"
    exit 77
}

[ "$(id -u)" -eq 0 ] || skip "needs root (it installs and purges a package)"
[ -c /dev/net/tun ] || skip "needs /dev/net/tun for the VPN tunnel"
[ -x /usr/sbin/openvpn ] || skip "needs Debian's OpenVPN (/usr/sbin/openvpn)"
for tool in Xvfb xdpyinfo xdotool systemd-socket-activate unshare setpriv apt-get openssl; do
    command -v "$tool" >/dev/null || skip "needs $tool"
done
/usr/bin/python3 -c 'from PIL import ImageGrab' 2>/dev/null || skip "needs python3-pil to look at the display"
for tool in harbolink-throwaway-user harbolink-vpn-lab harbolink-demo-service; do
    [ -x "$tests/bin/$tool" ] || fail "$tests/bin/$tool is missing: build the test build first"
done
# The test purges what it installs: a harbolink the machine has already is none of its business.
if dpkg-query -W -f='${Status}' harbolink 2>/dev/null | grep -q installed; then
    skip "harbolink is installed on this machine already; the test installs and purges its own"
fi
[ ! -e /run/harbolink ] || skip "/run/harbolink exists: another helper of harbolink runs on this machine"

state=$(mktemp -d /tmp/harbolink-package-test.XXXXXX)
chmod 755 "$state"
pids=()
user=
installed=0
helper_pid=
group_before=0
getent group harbolink >/dev/null && group_before=1
dpkg-query -W -f='${Package}\n' | sort > "$state/packages-before"

# Everything the test started, in the reverse order; the package is purged if a failure left it
# installed (that stops the helper), and the helper is ended by hand only when the purge did not.
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    set +e
    if [ -n "${client_pid:-}" ] && kill -0 "$client_pid" 2>/dev/null; then
        kill -TERM "$client_pid"
        sleep 2
        kill -KILL "$client_pid" 2>/dev/null
    fi
    [ -n "$user" ] && "$tests/bin/harbolink-throwaway-user" remove "$user" >/dev/null
    if [ "$installed" = 1 ]; then
        say "purging the package after a failure"
        dpkg --purge harbolink >/dev/null
    fi
    if [ -n "$helper_pid" ] && kill -0 "$helper_pid" 2>/dev/null; then
        say "the helper outlived the purge: ending it" >&2
        kill -KILL "$helper_pid"
        status=1
    fi
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null; done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null; done
    if [ "$status" -ne 0 ]; then
        for log in "$state"/*.log; do
            [ -s "$log" ] || continue
            echo "---- $(basename "$log") (last lines)" >&2
            tail -n 25 "$log" >&2
        done
    fi
    rm -rf "$state"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
    local tenths=$1
    shift
    for ((i = 0; i < tenths; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# ---- 1. The package, built and installed.
say "building the package"
deb=$(scripts/package.sh "$package_build" 2> "$state/package.log" | tail -n 1) || {
    cat "$state/package.log" >&2
    fail "scripts/package.sh failed"
}
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
say "installing $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"
installed=1
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y -q --no-install-recommends "$deb" > "$state/apt.log" 2>&1; then
    # Dependencies not in the machine's package lists yet.
    apt-get update -qq
    apt-get install -y -q --no-install-recommends "$deb" > "$state/apt.log" 2>&1 ||
        fail "apt-get could not install the package"
fi
dpkg-query -L harbolink | sort > "$state/files"
# (A group the machine had may go away meanwhile on a machine where other tests make and remove it
# for their throwaway users; the user made below brings it back.)
if ! getent group harbolink >/dev/null && [ "$group_before" = 0 ]; then fail "the package made no group harbolink"; fi
for file in /usr/bin/harbolink /usr/libexec/harbolink/harbolink-helper /usr/libexec/harbolink/harbolink-relay \
    /usr/share/applications/harbolink.desktop /usr/share/icons/hicolor/48x48/apps/harbolink.png; do
    [ -e "$file" ] || fail "$file is not installed"
done

# ---- 2. A normal user in the group, with a home of its own and leak protection off. Made right
# after the installation: a member keeps other tests' throwaway-user tools on this machine from
# taking the group away as one of theirs that nobody uses.
user=$("$tests/bin/harbolink-throwaway-user" create --group harbolink --owner $$) || fail "no throwaway user"
uid=$(id -u "$user")
home=$state/home
organisation="Harbolink Demo Networks"
# Its session's folders too: the client's runtime and temporary files (the single-instance key
# among them) stay in the test's folder, apart from any other client on this machine.
mkdir -p "$home/.config/$organisation" "$home/runtime" "$home/tmp"
printf '[mainwindow]\nblocktraffic=false\n' > "$home/.config/$organisation/harbolink.conf"
chmod 600 "$home/.config/$organisation/harbolink.conf"
chown -R "$user:" "$home"
chmod 700 "$home" "$home/runtime"

# ---- 3. The helper, as systemd would start it: the socket and command line of its units.
units=/usr/lib/systemd/system
exec_start=$(sed -n 's/^ExecStart=//p' "$units/harbolink-helper.service")
socket=$(sed -n 's/^ListenStream=//p' "$units/harbolink-helper.socket")
socket_group=$(sed -n 's/^SocketGroup=//p' "$units/harbolink-helper.socket")
socket_mode=$(sed -n 's/^SocketMode=//p' "$units/harbolink-helper.socket")
directory_mode=$(sed -n 's/^DirectoryMode=//p' "$units/harbolink-helper.socket")
if [ -z "$exec_start" ] || [ -z "$socket" ]; then fail "the units name no command line or socket"; fi
# The package made the folder already (its tmpfiles entry); systemd makes it as the socket asks.
mkdir -p "$(dirname "$socket")"
chmod "$directory_mode" "$(dirname "$socket")"
# shellcheck disable=SC2086 # the unit's command line, split into words as systemd does for it
setsid systemd-socket-activate -l "$socket" $exec_start > "$state/helper.log" 2>&1 < /dev/null &
helper_pid=$!
wait_for 100 test -S "$socket" || fail "systemd-socket-activate made no socket $socket"
chgrp "$socket_group" "$socket"
chmod "$socket_mode" "$socket"

# ---- 4. The VPN server (a network namespace of its own) and the local service.
"$tests/bin/harbolink-vpn-lab" --client-config "$state/client.ovpn" --ca "$state/vpn-ca.pem" \
    --account demo@harbolink.test:harbolink > "$state/lab.out" 2> "$state/lab.log" &
pids+=($!)
wait_for 300 grep -qs '^ready' "$state/lab.out" || fail "the VPN lab did not start"
tunnel_address=$(sed -n 's/^ready //p' "$state/lab.out")
scripts/make-pki.sh "$state/pki" > /dev/null
# The port is the one the package's client is built for; another test may hold it for a while.
wait_for 900 sh -c "! ss -ltn 'sport = :$port' | grep -q LISTEN" || fail "port $port stayed taken"
"$tests/bin/harbolink-demo-service" --cert "$state/pki/server.pem" --key "$state/pki/server.key" --port "$port" \
    --vpn-config "$state/client.ovpn" --vpn-ca "$state/vpn-ca.pem" 2> "$state/service.log" &
service_pid=$!
pids+=("$service_pid")
# Ours, not another test's that took the port in between: that one would fail to bind and end.
if ! wait_for 100 grep -qs '^harbolink-demo-service: serving' "$state/service.log" || ! kill -0 "$service_pid"; then
    fail "the local service did not start"
fi

# The system's CA store with the service's CA added, for the client's mount namespace only.
store=$state/ca-store
cp -a /etc/ssl/certs "$store"
cp "$state/pki/ca.pem" "$store/harbolink-package-test.pem"
ln -s harbolink-package-test.pem "$store/$(openssl x509 -noout -hash -in "$state/pki/ca.pem").0"
if [ -f "$store/ca-certificates.crt" ]; then
    cat "$state/pki/ca.pem" >> "$store/ca-certificates.crt"
fi

# A display of the test's own, well above the numbers other tests' Xvfb -displayfd takes (from 0
# up), and one that the user's programs can reach before the client starts.
test_display=
for number in $(seq 90 130); do
    [ -e "/tmp/.X$number-lock" ] && continue
    Xvfb ":$number" -nolisten tcp -screen 0 1280x1024x24 > "$state/xvfb.log" 2>&1 &
    xvfb_pid=$!
    if wait_for 100 setpriv --reuid="$user" --regid="$user" --init-groups -- xdpyinfo -display ":$number" \
        >/dev/null 2>&1; then
        pids+=("$xvfb_pid")
        test_display=:$number
        break
    fi
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null || true
done
[ -n "$test_display" ] || fail "no virtual display could be started"
export DISPLAY=$test_display

say "running the installed client as $user"
# shellcheck disable=SC2016 # the inner shell's own arguments
unshare -m --propagation private sh -c '
    mount --bind "$1" /etc/ssl/certs || exit 90
    shift
    exec "$@"' sh "$store" \
    setpriv --reuid="$user" --regid="$user" --init-groups -- \
    env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" \
    XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" \
    QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-session-bus HARBOLINK_BLOCK=0 \
    /usr/bin/harbolink > "$state/client.log" 2>&1 &
client_pid=$!

# The id of the visible window of that title (the sign-in and the main window have the same one).
visible_window() {
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1
}
another_window_than() {
    local id
    id=$(visible_window harbolink)
    [ -n "$id" ] && [ "$id" != "$1" ]
}

# ---- 5. Sign in.
sign_in_window_or_end() {
    kill -0 "$client_pid" 2>/dev/null || return 0
    [ -n "$(visible_window harbolink)" ]
}
wait_for 600 sign_in_window_or_end || fail "no sign-in window appeared"
if ! kill -0 "$client_pid" 2>/dev/null; then
    wait "$client_pid" && status=0 || status=$?
    fail "the client ended (status $status) before its sign-in window"
fi
login_window=$(visible_window harbolink)
sleep 1
xdotool windowfocus --sync "$login_window"
# The window's first focus is the button before the e-mail field.
xdotool key Tab
xdotool type --delay 20 'demo@harbolink.test'
xdotool key Tab
xdotool type --delay 20 'harbolink'
shot 1-sign-in
xdotool key Return
wait_for 300 another_window_than "$login_window" || fail "no main window after signing in"
main_window=$(visible_window harbolink)

# ---- 6. Connect: the round button, found on the display by its picture (the connect button shows
# btn_disconnect.png and the disconnect button btn_connect.png, both in a 72 x 100 frame).
images=$top/src/resources/common/images
click_picture() {
    local where
    for _ in $(seq 1 30); do
        if where=$(/usr/bin/python3 "$top/scripts/find-on-display.py" "$main_window" "$images/$1" 72x100); then
            # shellcheck disable=SC2086 # "X Y"
            xdotool mousemove --window "$main_window" $where click 1
            return 0
        fi
        sleep 1
    done
    return 1
}
# The server list and its ping times come first; the button is enabled once a server is chosen.
sleep 3
shot 2-main-window
click_picture btn_disconnect.png || fail "no connect button found on the display"
session=/run/harbolink/session-$uid
wait_for 600 test -S "$session/management" || fail "no session of $user's started in the helper"
openvpn_log="$home/.local/share/$organisation/harbolink/openvpn.log"
wait_for 600 grep -q 'Initialization Sequence Completed' "$openvpn_log" 2>/dev/null ||
    fail "the tunnel did not come up"
ping -c 3 -W 2 -q "$tunnel_address" > "$state/ping.log" || fail "nothing goes through the tunnel to $tunnel_address"
say "connected: the tunnel answers at $tunnel_address"
shot 3-connected

# ---- 7. Disconnect, then quit with Escape (the display has no tray, so the client ends).
click_picture btn_connect.png || fail "no disconnect button found on the display"
wait_for 300 sh -c "[ ! -e '$session' ]" || fail "the session did not end on disconnect"
shot 4-disconnected
xdotool windowfocus --sync "$main_window"
xdotool key Escape
wait_for 200 sh -c "! kill -0 $client_pid 2>/dev/null" || fail "the client did not end when its window closed"
wait "$client_pid" || fail "the client ended with status $?"
client_pid=
say "disconnected and quit"

# ---- 8. Purge: the package's own scripts stop the helper.
"$tests/bin/harbolink-throwaway-user" remove "$user" > /dev/null || fail "the throwaway user could not be removed"
user=
dpkg --purge harbolink > "$state/purge.log" 2>&1 || fail "dpkg --purge failed"
installed=0
wait_for 300 sh -c "! kill -0 $helper_pid 2>/dev/null" || fail "the helper is still running after the purge"
wait "$helper_pid" 2>/dev/null || true
helper_pid=

# ---- 9. Nothing of the package is left.
left=()
while read -r path; do
    if [ -e "$path" ] && [ ! -d "$path" ]; then left+=("$path"); fi
done < "$state/files"
for path in /run/harbolink /var/lib/harbolink /etc/systemd/system/sockets.target.wants/harbolink-helper.socket \
    /var/lib/systemd/deb-systemd-helper-enabled/harbolink-helper.socket.dsh-also \
    /var/lib/systemd/deb-systemd-helper-masked/harbolink-helper.socket; do
    [ -e "$path" ] || [ -L "$path" ] && left+=("$path")
done
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
for proc in /proc/[0-9]*; do
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    case "$exe" in
        /usr/bin/harbolink* | /usr/libexec/harbolink/*) fail "a process of the package runs on: ${proc#/proc/} ($exe)" ;;
    esac
done
if [ "$group_before" = 0 ] && getent group harbolink >/dev/null; then
    fail "the group harbolink is left"
fi
dpkg-query -W -f='${Package}\n' | sort > "$state/packages-after"
added=$(comm -13 "$state/packages-before" "$state/packages-after")
if [ -n "$added" ]; then
    say "purging the dependencies apt-get installed for the package: $(echo "$added" | tr '\n' ' ')"
    # shellcheck disable=SC2086
    apt-get purge -y -q $added > "$state/apt-purge.log" 2>&1 || fail "the package's new dependencies stayed"
fi
say "passed in $(($(date +%s) - started)) s: built, installed, connected as a throwaway user, purged, nothing left"
