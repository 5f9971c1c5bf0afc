#!/usr/bin/env bash
# Builds what the Windows client is made with, from Debian's archive alone: Qt 5.15 (qtbase with
# Windows' own TLS, qtcharts) and QtKeychain for x86_64-w64-mingw32, cross-compiled with MinGW-w64,
# plus Wine to run the result. It builds once into a cache folder outside the checkout; a second
# run finds the finished build and returns at once. About 40 minutes of two cores.
#   windows-toolchain.sh            build (or find) the toolchain
#   HARBOLINK_WINDOWS_PREFIX=DIR    where it lives (default /opt/harbolink-windows)
set -euo pipefail

prefix=${HARBOLINK_WINDOWS_PREFIX:-/opt/harbolink-windows}
triple=x86_64-w64-mingw32
stamp="$prefix/.toolchain-complete"
jobs=$(nproc)

if [ -f "$stamp" ]; then
    echo "Windows toolchain ready in $prefix"
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "windows-toolchain.sh installs Debian packages and writes $prefix: run it as root" >&2
    exit 1
fi

log() { printf '== %s\n' "$*"; }

# Source packages come from the same archive as the binary ones: a deb-src entry mirroring each
# deb entry of the machine's sources.
sources=/etc/apt/sources.list.d/harbolink-deb-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    log "adding deb-src entries"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$sources"
    else
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"${sources%.sources}.list"
    fi
    apt-get update -qq
fi

log "installing the cross compilers, build tools and Wine"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64-posix dpkg-dev perl python3 make cmake \
    wine wine64 xvfb xauth >/dev/null

# The -posix compilers: std::thread and friends work, as the client needs.
cc="$triple-gcc-posix"
cxx="$triple-g++-posix"
tools="$prefix/cross-bin"
mkdir -p "$tools"
for t in gcc g++; do ln -sf "$(command -v "$triple-$t-posix")" "$tools/$triple-$t"; done
for t in ar ranlib windres strip nm objdump dlltool; do ln -sf "$(command -v "$triple-$t")" "$tools/$triple-$t"; done
export PATH="$tools:$PATH"

src="$prefix/src"
mkdir -p "$src"
cd "$src"
fetch() {
    local package=$1
    if ! ls -d "$src/$package"-*/ >/dev/null 2>&1; then
        log "fetching the source of $package"
        apt-get source -qq "$package" >/dev/null
    fi
    ls -d "$src/$package"-*/ | head -n 1
}
qtbase_src=$(fetch qtbase-opensource-src)
qtcharts_src=$(fetch qtcharts-opensource-src)
qt="$prefix/qt"

# Debian's tarball leaves out the non-free tablet library, hence no tablet events, and the bundled
# SQLite, hence no SQL drivers (the client uses none).
configure_qtbase() {
    "$qtbase_src/configure" -prefix "$qt" -opensource -confirm-license \
        -xplatform win32-g++ -device-option CROSS_COMPILE="$triple-" \
        -release -shared -nomake examples -nomake tests \
        -opengl desktop -schannel -no-openssl -no-dbus -no-icu -no-feature-tabletevent -no-sql-sqlite -no-sql-odbc \
        -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre >configure.log 2>&1 ||
        { tail -n 40 configure.log >&2; exit 1; }
}

if [ ! -f "$qt/.qtbase-complete" ]; then
    # The MinGW import libraries are lower case; the upstream project file only works on a
    # case-insensitive file system.
    sed -i 's/-lSecur32/-lsecur32/; s/-lCrypt32/-lcrypt32/' "$qtbase_src/src/network/ssl/ssl.pri"
    # A build that was interrupted goes on where it stopped.
    mkdir -p "$prefix/build-qtbase"
    cd "$prefix/build-qtbase"
    # Configured again when the options above changed since the last configuration.
    options=$(declare -f configure_qtbase)
    if [ ! -f Makefile ] || [ "$(cat configure.options 2>/dev/null)" != "$options" ]; then
        log "configuring qtbase"
        configure_qtbase
        printf '%s' "$options" >configure.options
    fi
    log "building qtbase (the long part)"
    make -j"$jobs" >>build.log 2>&1 || { tail -n 60 build.log >&2; exit 1; }
    make install >install.log 2>&1
    touch "$qt/.qtbase-complete"
fi

if [ ! -f "$qt/.qtcharts-complete" ]; then
    rm -rf "$prefix/build-qtcharts"
    mkdir -p "$prefix/build-qtcharts"
    cd "$prefix/build-qtcharts"
    log "building qtcharts"
    "$qt/bin/qmake" "$qtcharts_src" >configure.log 2>&1
    make -j"$jobs" >build.log 2>&1 || { tail -n 60 build.log >&2; exit 1; }
    make install >install.log 2>&1
    touch "$qt/.qtcharts-complete"
fi

toolchain="$prefix/mingw-toolchain.cmake"
cat >"$toolchain" <<EOF
# CMake toolchain for the Windows client, written by scripts/windows-toolchain.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $(command -v "$cc"))
set(CMAKE_CXX_COMPILER $(command -v "$cxx"))
set(CMAKE_RC_COMPILER $(command -v "$triple-windres"))
set(CMAKE_FIND_ROOT_PATH "$qt" "$prefix/keychain" /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# QtKeychain is optional: where the archive serves its source, the Windows client keeps the
# password in the credential store through it; the client's own Windows keyring code does otherwise.
if [ ! -f "$prefix/keychain/.complete" ] && keychain_src=$(fetch qtkeychain 2>/dev/null); then
    log "building QtKeychain"
    rm -rf "$prefix/build-keychain"
    cmake -S "$keychain_src" -B "$prefix/build-keychain" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix/keychain" -DCMAKE_PREFIX_PATH="$qt" \
        -DBUILD_WITH_QT6=OFF -DBUILD_TRANSLATIONS=OFF -DBUILD_TEST_APPLICATION=OFF >/dev/null
    cmake --build "$prefix/build-keychain" -j "$jobs" >/dev/null
    cmake --install "$prefix/build-keychain" >/dev/null
    touch "$prefix/keychain/.complete"
fi

touch "$stamp"
log "Windows toolchain ready in $prefix"
