#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need. Idempotent: does
# nothing when everything is there already.
#   deps.sh [build|test|demo|package]
set -euo pipefail
what=${1:-test}
# The keyring: QtKeychain, which loads libsecret (the Secret Service's client) when the client runs.
packages=(cmake g++ make pkg-config ccache qtbase5-dev qtbase5-dev-tools libqt5charts5-dev libqt5svg5-dev
          libcpp-httplib-dev libssl-dev openssl fonts-quicksand qtkeychain-qt5-dev libsecret-1-0
          # the desktop icons, drawn by tools/artwork at build time
          python3 python3-pil)
# the Debian package and its checks
package_tools=(dpkg-dev file lintian desktop-file-utils appstream)
case "$what" in
    build) ;;
    test) packages+=(openvpn iproute2 iputils-ping nftables xvfb xauth x11-utils procps xdotool clang-format
                     g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix systemd util-linux mount
                     # the start-up benchmark's window watcher
                     libx11-dev
                     # a Secret Service of the keyring tests' own: a private bus and GNOME Keyring
                     dbus-daemon gnome-keyring
                     # the fuzzers: clang with libFuzzer and its sanitizer runtimes
                     clang-14 libfuzzer-14-dev libclang-rt-14-dev
                     # the package's test: built, checked, installed and run
                     "${package_tools[@]}") ;;
    package) packages+=("${package_tools[@]}") ;;
    demo) packages+=(openvpn iproute2 iputils-ping nftables xvfb xauth x11-utils procps xdotool) ;;
    *) echo "usage: deps.sh [build|test|demo|package]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "These packages are missing: ${missing[*]}" >&2
    echo "Run this command as root (or with sudo), or install them with:" >&2
    echo "    sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
