#!/usr/bin/env bash
# Runs a command with a persistent wineserver inside the current X display,
# and shuts Wine down before returning the command's exit code.
set -uo pipefail
source "$(dirname "$0")/wine-env.sh"
wineserver -p
"$@"
rc=$?
wineserver -k 2>/dev/null
wineserver -w
exit $rc
