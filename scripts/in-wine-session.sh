#!/usr/bin/env bash
# Runs a command with a persistent wineserver inside the current X display,
# and shuts Wine down before returning the command's exit code.
set -uo pipefail
source "$(dirname "$0")/wine-env.sh"
wineserver -p
# Start the session's own processes (the Service Control Manager among them)
# now, with their output going nowhere: started later by a test, they would
# inherit the test runner's pipes and keep it waiting after the test ends.
"$KELVANE_WINE" sc query >/dev/null 2>&1 </dev/null
"$@"
rc=$?
wineserver -k 2>/dev/null
wineserver -w
exit $rc
