#!/usr/bin/env bash
# Start-up of the real client against the local service, beside a baseline Qt program, on a
# virtual display: exec -> start-up window mapped and exec -> sign-in window mapped, against
# exec -> the baseline's window (one HTTPS request to the same service, then a window).
#
#   bench/startup_bench.sh [BUILD_DIR] [RUNS] [CLIENT]   (defaults: build/rel, 15, BUILD_DIR/bin/harbolink)
#
# CLIENT may be another build of the client for the same service (an older one, say), measured
# against the same baseline.
# BUILD_DIR is a build with -DHARBOLINK_BUILD_BENCHMARKS=ON and either -DHARBOLINK_BUILD_TESTS=ON
# (the client then trusts the test CA, whose server certificate the service uses) or
# -DHARBOLINK_BUILD_DEMO=ON with HARBOLINK_EXTRA_CA_CERT made by scripts/make-pki.sh (the service
# then uses the server certificate beside that CA). Everything runs as root in network and IPC
# namespaces of its own: the service's port and the client's single-instance key are private to
# the run, and nothing leaves the namespace's loopback. Needs Xvfb and unshare.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/rel}" && pwd)
runs=${2:-15}
client=$(realpath "${3:-$build/bin/harbolink}")

if [ "${HARBOLINK_STARTUP_BENCH_INSIDE:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || { echo "startup_bench.sh: needs root (network namespace)" >&2; exit 1; }
    command -v Xvfb >/dev/null || { echo "startup_bench.sh: needs Xvfb" >&2; exit 1; }
    HARBOLINK_STARTUP_BENCH_INSIDE=1 exec unshare --net --ipc "$0" "$build" "$runs" "$client"
fi

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
buildType=$(cache CMAKE_BUILD_TYPE)
apiHost=$(cache HARBOLINK_API_HOST)
port=${apiHost##*:}
if [ -f "$build/test-pki/server.pem" ]; then
    pki=$build/test-pki
else
    pki=$(dirname "$(cache HARBOLINK_EXTRA_CA_CERT)")
fi
for file in "$client" "$build/bin/harbolink-demo-service" "$build/bin/startup_bench" \
    "$build/bin/startup_baseline" "$pki/server.pem" "$pki/server.key" "$pki/ca.pem"; do
    [ -e "$file" ] || { echo "startup_bench.sh: $file is missing (see the comment at the top)" >&2; exit 1; }
done

ip link set lo up
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

"$build/bin/harbolink-demo-service" --cert "$pki/server.pem" --key "$pki/server.key" --port "$port" \
    2> "$work/service.log" &
pids+=($!)
exec 3< <(Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x1024x24 2>/dev/null)
pids+=($!)
read -r number <&3
export DISPLAY=:$number
for _ in $(seq 1 80); do
    ss -ltn "sport = :$port" | grep -q LISTEN && break
    sleep 0.1
done

# The client's settings and the single-instance key's file stay in the run's own folders.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp \
    QT_QPA_PLATFORM=xcb
mkdir -p "$HOME" "$TMPDIR" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset XAUTHORITY SESSION_MANAGER

echo "harbolink start-up: $client, ${buildType:-no} build in $build, $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "service: https://localhost:$port in a network namespace of its own; display $DISPLAY (Xvfb, no window manager)"
baseline=("$build/bin/startup_baseline" "https://localhost:$port/v1/startup" "$pki/ca.pem")
echo
echo "Against the baseline as any Qt program starts (the X11 platform loads the OpenGL stack with its first window):"
"$build/bin/startup_bench" "$runs" -- RODIDARUD harbolink : "$client" -- startup-baseline : "${baseline[@]}"
# The client leaves the OpenGL stack out; the same baseline without it shows what remains.
echo
echo "Against the baseline without the OpenGL stack (QT_XCB_GL_INTEGRATION=none), as the client runs:"
"$build/bin/startup_bench" "$runs" -- RODIDARUD harbolink : "$client" -- startup-baseline : \
    /usr/bin/env QT_XCB_GL_INTEGRATION=none "${baseline[@]}"
