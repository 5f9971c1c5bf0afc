#!/usr/bin/env bash
# Fails when a C++ file of the project is not formatted as .clang-format says. Fix with
#   clang-format -i FILE...
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
command -v clang-format >/dev/null || { echo "missing clang-format (scripts/deps.sh test installs it)" >&2; exit 1; }

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked files and new ones that are not ignored (build directories are).
    mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' | sort -u)
else
    mapfile -t files < <(find src tests tools bench -name '*.cpp' -o -name '*.h' | sort)
fi
clang-format --dry-run -Werror "${files[@]}"
echo "clang-format: ${#files[@]} files formatted as .clang-format says"
