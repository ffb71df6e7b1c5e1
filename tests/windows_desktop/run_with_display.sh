#!/usr/bin/env bash
# Runs a program under Wine on a virtual display of its own, then ends that Wine session: the
# desktop process Wine starts for a display keeps Wine's server alive, and both would hold the
# test's output open after the program ended.
# The virtual display has no window manager. Wine's X11 driver hands top-level windows to one
# unless told otherwise, and then waits up to two seconds for it to confirm each window hidden
# or destroyed; with "Managed" off in the prefix Wine places and shows the windows itself and
# waits for nobody. What the programs see of their windows is the same.
#   run_with_display.sh WINE PROGRAM [ARGUMENTS...]      (WINEPREFIX names Wine's prefix)
set -uo pipefail
xvfb-run -a bash -c '
  "$1" reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  "$@"; status=$?; wineserver -k >/dev/null 2>&1; exit $status' run "$@"
