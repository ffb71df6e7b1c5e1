#!/usr/bin/env bash
# Runs a program under Wine on a virtual display of its own, then ends that Wine session: the
# desktop process Wine starts for a display keeps Wine's server alive, and both would hold the
# test's output open after the program ended.
#   run_with_display.sh WINE PROGRAM [ARGUMENTS...]      (WINEPREFIX names Wine's prefix)
set -uo pipefail
xvfb-run -a bash -c '"$@"; status=$?; wineserver -k >/dev/null 2>&1; exit $status' run "$@"
