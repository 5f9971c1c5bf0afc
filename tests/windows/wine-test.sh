#!/usr/bin/env bash
# The Windows build's test emulator: runs a QtTest program under Wine with its report written to a
# file and then printed, since QtTest's report on standard output gets lost on the way out of Wine,
# and CTest reads the report (a skip shows as a skip).
log=$(mktemp "${TMPDIR:-/tmp}/hl-wine-test-XXXXXX")
/usr/lib/wine/wine64 "$@" -o "Z:${log//\//\\},txt"
status=$?
cat "$log"
rm -f "$log"
exit $status
