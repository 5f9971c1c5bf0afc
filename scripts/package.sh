#!/usr/bin/env bash
# Builds the Debian package of harbolink: a Release build without tests (a test build trusts the
# test CA, which never goes into a package), with Debian's hardening flags, made into
# build/package/package/harbolink_<version>-1_<arch>.deb by CPack; then checks it with lintian and the
# desktop entry and AppStream metadata with their validators. Installs what it needs first.
#   scripts/package.sh [BUILD_DIR]     (default build/package; prints the package's path last)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/deps.sh package

build=${1:-build/package}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Debian's hardening: fortified functions, stack protector, full RELRO, immediate binding.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Given on the command line, so that a build directory configured before gets them too.
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHARBOLINK_BUILD_TESTS=OFF -DHARBOLINK_SANITIZE=OFF \
    -DHARBOLINK_TSAN=OFF -DHARBOLINK_BUILD_DEMO=OFF -DHARBOLINK_BUILD_BENCHMARKS=OFF -DHARBOLINK_FUZZ=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/package/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/package/*.deb)

desktop-file-validate packaging/harbolink.desktop
appstreamcli validate --no-net --pedantic packaging/io.harbolink.client.metainfo.xml >/dev/null
# --fail-on warning: an error or a warning fails; informational tags are shown, and any override is
# justified in packaging/lintian-overrides.
lintian --fail-on error,warning --info --display-info "$deb"
echo "$deb"
