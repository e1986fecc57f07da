#!/bin/sh
# Checks the packages that the release and windows workflows make: the .deb
# unpacks into a scratch root, where the installed program shows its help
# screen and converts a map file, and the .zip holds tanvex.exe and the
# README, and that tanvex.exe (under Wine) shows its help screen.
set -eu
cd "$(dirname "$0")/.."

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "package check failed: $*" >&2
  exit 1
}

deb=$(ls build/release/tanvex_*_amd64.deb)
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "the .deb does not depend on libc6"
[ "$(dpkg-deb -f "$deb" Section)" = hamradio ] || fail "the .deb has the wrong section"
dpkg -x "$deb" "$scratch/root"
"$scratch/root/usr/bin/tanvex" | grep -q 'SA TANVEX program' || fail "no help screen"
cp tests/fixtures/example1.txt "$scratch/TESTR01.txt"
"$scratch/root/usr/bin/tanvex" "$scratch/TESTR01.txt" >/dev/null
cmp -s "$scratch/TESTR01.txt" tests/fixtures/example1.converted.txt || fail "wrong conversion"
[ -z "$(groff -ww -man -z "$scratch/root/usr/share/man/man1/tanvex.1" 2>&1)" ] ||
  fail "the manual page does not render clean"
echo "$deb: installs, runs and converts"

zip=$(ls build/windows/tanvex-*-win64.zip)
mkdir "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$OLDPWD/$zip")
[ -f "$scratch/zip/README.md" ] || fail "the .zip holds no README.md"
WINEDEBUG=-all WINEPREFIX="$scratch/wine" wine "$scratch/zip/tanvex.exe" 2>/dev/null |
  grep -q 'SA TANVEX program' || fail "tanvex.exe shows no help screen"
echo "$zip: holds tanvex.exe and the README, and tanvex.exe runs"
