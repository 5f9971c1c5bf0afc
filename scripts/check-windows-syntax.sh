#!/usr/bin/env bash
# Compiles, syntax only, the client's Windows code with both of Debian's MinGW-w64 compilers (64 and
# 32 bits) against Debian's Qt headers: every *_win.cpp and every other file with a Windows branch.
# Nothing is linked; the real Windows build is a separate matter. Exits non-zero on any error or
# warning in those files.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

qt=/usr/include/x86_64-linux-gnu/qt5
compilers=(x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix)
for cxx in "${compilers[@]}"; do
    command -v "$cxx" >/dev/null || { echo "missing $cxx (scripts/deps.sh test installs it)" >&2; exit 1; }
done

mapfile -t files < <({
    find src -name '*_win.cpp'
    grep -rlE --include='*.cpp' --include='*.h' 'Q_OS_WIN|_WIN32' src
    # Shared code that runs OpenVPN the Windows way (the loopback management channel) as well.
    ls src/tunnel/Protocol*.cpp
    # The stand-in OpenVPN, which the Windows client's folder carries.
    echo tools/fake-openvpn/fake_openvpn.cpp
} | sort -u)
[ ${#files[@]} -gt 0 ] || { echo "no Windows files found" >&2; exit 1; }

# The project's own settings (cmake/CommonConfig.cmake). Debian's Qt headers were configured for
# Linux and declare some functions twice with different import attributes under MinGW:
# -Wno-attributes keeps that noise of theirs out.
flags=(-fsyntax-only -std=c++17 -Wall -Wextra -Wpedantic -Werror -Wno-attributes
       -DQT_NO_NARROWING_CONVERSIONS_IN_CONNECT -DQT_USE_QSTRINGBUILDER -DQT_NO_FOREACH
       -DQT_DISABLE_DEPRECATED_BEFORE=0x050C00 -DUNICODE -D_UNICODE
       -Isrc -isystem "$qt")
for module in QtCore QtGui QtWidgets QtNetwork QtCharts; do
    flags+=(-isystem "$qt/$module")
done

status=0
for cxx in "${compilers[@]}"; do
    for file in "${files[@]}"; do
        # A header is checked through a unit that includes it.
        if [[ $file == *.cpp ]]; then
            check=("$cxx" "${flags[@]}" "$file")
        else
            check=(sh -c 'printf "#include \"%s\"\n" "$0" | "$@" -x c++ -' "${file#src/}" "$cxx" "${flags[@]}")
        fi
        if ! "${check[@]}" 2>&1; then
            echo "FAILED: $cxx: $file" >&2
            status=1
        fi
    done
    echo "$cxx: ${#files[@]} files checked"
done
exit $status
