#!/usr/bin/env bash
# Installs the per-user installer silently under Wine into a folder of its own, checks the
# program, the shortcut, the scheme and the uninstall entry, then uninstalls it silently and
# checks that all of it is gone.
#   installer_test.sh INSTALLER IDENTIFIER      (WINEPREFIX names Wine's prefix)
set -euo pipefail
installer=$1
identifier=$2
: "${WINEPREFIX:?}"
fail() { echo "FAIL: $*"; exit 1; }
# Each Wine command has a minute: a hang fails the test there, not at ctest's limit.
wine_program=$(command -v wine)
wine() { timeout 60 "$wine_program" "$@"; }

target='C:\users\Public\halvorns-installer-test'
unix_target=$(winepath -u "$target" 2>/dev/null)
rm -rf "$unix_target"

reg_value() {  # KEY [NAME]: the value's data, or nothing when it is missing
  local out
  if [ -n "${2:-}" ]; then out=$(wine reg query "$1" /v "$2" 2>/dev/null) || return 0
  else out=$(wine reg query "$1" /ve 2>/dev/null) || return 0; fi
  printf '%s\n' "$out" | tr -d '\r' | sed -n 's/^ *[^ ].*REG_[A-Z_]* *//p' | head -n1
}

wine "$installer" /S "/D=$target" || fail "the installer failed"
[ -f "$unix_target/halvorns.exe" ] || fail "no program installed"
[ -f "$unix_target/uninstall.exe" ] || fail "no uninstaller"
cmp -s "$unix_target/halvorns.exe" "$(dirname "$installer")/installer/halvorns.exe" || fail "the program differs"

programs=$(winepath -u "$(wine cmd /c echo '%APPDATA%' | tr -d '\r')")"/Microsoft/Windows/Start Menu/Programs"
shortcut="$programs/Halvorns.lnk"
[ -f "$shortcut" ] || fail "no Start-menu shortcut at $shortcut"
# The application user model id goes into the shortcut's property store, which Wine's
# shortcuts do not keep in the file; on Windows it is there (see the installer script).

scheme='HKCU\Software\Classes\halvorns'
[ "$(reg_value "$scheme")" = "URL:Halvorns" ] || fail "scheme name: $(reg_value "$scheme")"
wine reg query "$scheme" /v "URL Protocol" >/dev/null 2>&1 || fail "no URL Protocol value"
command=$(reg_value "$scheme\\shell\\open\\command")
[ "$command" = "\"$target\\halvorns.exe\" \"%1\"" ] || fail "scheme command: $command"

uninstall="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$identifier"
[ "$(reg_value "$uninstall" DisplayName)" = "Halvorns" ] || fail "uninstall entry name"
[ "$(reg_value "$uninstall" DisplayVersion)" = "0.9.13" ] || fail "uninstall entry version"
[ "$(reg_value "$uninstall" UninstallString)" = "\"$target\\uninstall.exe\"" ] || fail "uninstall command"

# The uninstaller copies itself away and runs from there; wait for it to finish.
wine "$unix_target/uninstall.exe" /S || fail "the uninstaller failed"
for _ in $(seq 1 100); do
  [ -e "$unix_target" ] || break
  sleep 0.2
done
wineserver --wait || true
[ ! -e "$unix_target/halvorns.exe" ] || fail "the program is still there"
[ ! -e "$unix_target" ] || fail "the folder is still there: $(ls -A "$unix_target")"
[ ! -e "$shortcut" ] || fail "the shortcut is still there"
wine reg query "$scheme" >/dev/null 2>&1 && fail "the scheme is still registered"
wine reg query "$uninstall" >/dev/null 2>&1 && fail "the uninstall entry is still there"
echo "installer ok"
