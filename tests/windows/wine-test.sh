#!/usr/bin/env bash
# The Windows build's test emulator: runs a QtTest program under Wine with its report written to a
# file and then printed, since QtTest's report on standard output gets lost on the way out of Wine,
# and CTest reads the report (a skip shows as a skip). The program's own output goes through a file
# too: Wine's helper processes (its desktop, started with the first window or console) inherit it
# and would keep CTest's pipe open long after the test has ended.
log=$(mktemp "${TMPDIR:-/tmp}/hl-wine-test-XXXXXX")
out=$(mktemp "${TMPDIR:-/tmp}/hl-wine-out-XXXXXX")
/usr/lib/wine/wine64 "$@" -o "Z:${log//\//\\},txt" >"$out" 2>&1 </dev/null
status=$?
cat "$out" "$log"
rm -f "$log" "$out"
exit $status
