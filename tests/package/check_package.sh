#!/usr/bin/env bash
# Checks the Debian package of the desktop program with the distribution's own tools, then
# installs it on this machine with apt-get, starts the installed program on its page, asks
# xdg-mime for the handler of halvorns: links, and purges it again. It installs and removes a
# system package (as root, else through sudo): run it on a throw-away machine, as scripts/test
# does. A halvorns package installed before is purged at the end too.
#   tests/package/check_package.sh build/halvorns_0.9.13_amd64.deb [SCREENSHOT]
# Each check prints its name; the first that fails ends the run with status 1.
set -euo pipefail
deb=$(realpath "$1")
shot=$(realpath -m "${2:-$(dirname "$deb")/artifacts/package-page.png}")
here=$(cd "$(dirname "$0")" && pwd)
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
check() { echo "-- $1"; }
fail() {
  echo "FAILED: $1"
  exit 1
}

work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q halvorns >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# apt-get hands a local package to its own unprivileged user, which must be able to read it.
chmod 0755 "$work"
cp "$deb" "$work/"
deb="$work/$(basename "$deb")"
dpkg-deb --extract "$deb" "$work/root"

check "lintian (no errors or warnings; the warnings kept are overridden in the package, each with its reason)"
lintian_user=()
# lintian advises against running as root; its checks need no privilege.
if [ "$(id -u)" = 0 ]; then lintian_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups); fi
(cd "$work" && "${lintian_user[@]}" env HOME="$work" lintian --fail-on error,warning \
  --show-overrides "$deb") || fail "lintian"

check "desktop-file-validate (no errors, warnings or hints)"
entry="$work/root/usr/share/applications/com.halvorns.desktop.desktop"
[ -f "$entry" ] || fail "the package has no desktop entry"
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx 'MimeType=x-scheme-handler/halvorns;' "$entry" || fail "the entry does not handle halvorns:"
grep -qx 'Exec=/usr/bin/halvorns %u' "$entry" || fail "the entry does not start /usr/bin/halvorns"

check "appstreamcli validate (pedantic hints included)"
appstreamcli validate --no-net --pedantic --strict \
  "$work/root/usr/share/metainfo/com.halvorns.desktop.metainfo.xml" || fail "appstreamcli validate"

check "icons in the hicolor sizes"
for size in 16 22 24 32 48 64 128 256; do
  icon="$work/root/usr/share/icons/hicolor/${size}x${size}/apps/com.halvorns.desktop.png"
  [ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "${size}x${size}" ] ||
    fail "no ${size}x${size} icon"
done

check "apt-get install ./$(basename "$deb")"
installed=1
(cd "$work" && $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
  "./$(basename "$deb")") || fail "apt-get install"
[ "$(dpkg-query --search /usr/bin/halvorns)" = "halvorns: /usr/bin/halvorns" ] ||
  fail "the package database does not own /usr/bin/halvorns"

check "xdg-mime query default x-scheme-handler/halvorns"
# A home of its own, so only the system's registration can answer.
home="$work/home"
mkdir -p "$home"
query() {
  env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" xdg-mime query default x-scheme-handler/halvorns
}
handler=$(query)
[ "$handler" = com.halvorns.desktop.desktop ] || fail "xdg-mime answered '$handler'"
echo "$handler"

check "the installed program shows its page (Xvfb)"
python3 "$here/show_page.py" --program /usr/bin/halvorns --screenshot "$shot" ||
  fail "the installed program did not show its page"

check "apt-get purge halvorns leaves none of its files"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q halvorns || fail "apt-get purge"
installed=0
left=()
while IFS= read -r path; do
  path=${path#.}
  [ -n "$path" ] || continue
  # Folders the package shares with others (/usr/share/icons/...) stay; its own go.
  if [ -d "$path" ] && [ ! -L "$path" ] && [ "$path" != /usr/share/doc/halvorns ]; then continue; fi
  if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|/$||')
for f in /var/lib/dpkg/info/halvorns.*; do [ -e "$f" ] && left+=("$f"); done
[ ${#left[@]} = 0 ] || fail "left after purge: ${left[*]}"
if dpkg-query --show --showformat='${Status}' halvorns 2>/dev/null | grep -q installed; then
  fail "dpkg still lists halvorns as installed"
fi
handler=$(query)
[ -z "$handler" ] || fail "xdg-mime still answers '$handler' after purge"
echo "package checks passed"
