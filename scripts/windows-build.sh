#!/usr/bin/env bash
# Builds the Windows client (64-bit, Release) with the MinGW-w64 toolchain that
# scripts/windows-toolchain.sh made, and lays out the folder a Windows user gets, zipped:
#   harbolink.exe, the Qt DLLs it loads and the plugins Qt loads (platform, image formats, styles,
#   bearer), the MinGW runtime DLLs, and openvpn/openvpn.exe (the tests' stand-in OpenVPN built for
#   Windows; a real installation puts OpenVPN for Windows there).
#
#   windows-build.sh [--tests] [--dir DIR] [-DNAME=VALUE ...]
#     --tests        also build the tests that run under Wine (see tests/windows)
#     --dir DIR      build folder (default build/windows in the checkout)
#     -D...          CMake settings, as on Linux: -DHARBOLINK_API_HOST=..., -DHARBOLINK_EXTRA_CA_CERT=...
#   HARBOLINK_WINDOWS_PREFIX=DIR    where the toolchain is (default /opt/harbolink-windows)
#
# Prints the path of the zip last.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

prefix=${HARBOLINK_WINDOWS_PREFIX:-/opt/harbolink-windows}
triple=x86_64-w64-mingw32
dir="$top/build/windows"
tests=OFF
options=()
while [ $# -gt 0 ]; do
    case $1 in
    --tests) tests=ON ;;
    --dir) dir=$(realpath -m "$2"); shift ;;
    -D*) options+=("$1") ;;
    *) echo "usage: windows-build.sh [--tests] [--dir DIR] [-DNAME=VALUE ...]" >&2; exit 2 ;;
    esac
    shift
done

if [ ! -f "$prefix/.toolchain-complete" ]; then
    echo "Windows toolchain not built: scripts/windows-toolchain.sh" >&2
    exit 3
fi
qt="$prefix/qt"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

cmake -S "$top" -B "$dir/cmake" -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$qt" -DHARBOLINK_BUILD_TESTS="$tests" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$top/tests/windows/wine-test.sh" "${launcher[@]}" "${options[@]}" >"$dir.configure.log" 2>&1 ||
    { tail -n 40 "$dir.configure.log" >&2; exit 1; }
if [ "$tests" = ON ]; then
    cmake --build "$dir/cmake" -j "$(nproc)"
else
    cmake --build "$dir/cmake" -j "$(nproc)" --target harbolink harbolink-fake-openvpn
fi

# The folder: the program, OpenVPN, and every DLL they import that is not Windows' own, found
# among Qt's and MinGW's, with what those import in turn.
out="$dir/harbolink"
rm -rf "$out"
mkdir -p "$out/openvpn"
cp "$dir/cmake/bin/harbolink.exe" "$out/"
cp "$dir/cmake/bin/openvpn/openvpn.exe" "$out/openvpn/"
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll)
for kind in imageformats bearer; do
    for plugin in "$qt/plugins/$kind"/*.dll; do
        [ -e "$plugin" ] && plugins+=("$kind/$(basename "$plugin")")
    done
done
for plugin in "${plugins[@]}"; do
    mkdir -p "$out/$(dirname "$plugin")"
    cp "$qt/plugins/$plugin" "$out/$plugin"
done

dll_folders=("$qt/bin" "/usr/lib/gcc/$triple/12-posix" "/usr/$triple/lib")
find_dll() {
    local folder
    for folder in "${dll_folders[@]}"; do
        # Windows finds DLLs whatever the case of their names.
        local found
        found=$(find "$folder" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)
        [ -n "$found" ] && { echo "$found"; return 0; }
    done
    return 1
}
# bundle FOLDER BINARY...: copies into FOLDER every DLL the binaries need, and what those need.
bundle() {
    local folder=$1; shift
    local -A copied=()
    local pending=("$@") binary name key source
    while [ ${#pending[@]} -gt 0 ]; do
        binary=${pending[0]}
        pending=("${pending[@]:1}")
        while read -r name; do
            key=${name,,}
            [ -n "${copied[$key]:-}" ] && continue
            if source=$(find_dll "$name"); then
                copied[$key]=1
                cp "$source" "$folder/"
                pending+=("$folder/$(basename "$source")")
            fi
        done < <("$triple-objdump" -p "$binary" | sed -n 's/^\s*DLL Name: //p')
    done
}
binaries=("$out/harbolink.exe")
for plugin in "${plugins[@]}"; do binaries+=("$out/$plugin"); done
bundle "$out" "${binaries[@]}"
# OpenVPN runs from its own folder, where Windows looks for its DLLs first: it gets its own copies.
bundle "$out/openvpn" "$out/openvpn/openvpn.exe"
"$triple-strip" --strip-unneeded "$out/harbolink.exe" "$out/openvpn/openvpn.exe"

version=$(sed -n 's/^project(harbolink VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
zip="$dir/harbolink-$version-windows-x86_64.zip"
rm -f "$zip"
(cd "$dir" && cmake -E tar cf "$zip" --format=zip harbolink)
echo "$zip"
