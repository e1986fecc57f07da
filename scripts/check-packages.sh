#!/bin/sh
# Checks the packages that a release ships: the Debian packages that
# scripts/debian-package.sh builds for amd64, arm64 and armhf, and the
# Windows zip that the windows workflow makes.
#
# Each .deb is for its architecture, with its debug symbols in a -dbgsym
# package beside it, lintian-clean with its .changes (for amd64 the source
# package too), with a stripped and hardened program, a compressed manual
# page and changelog, and unpacks into a scratch root, where the installed
# program (under qemu-user, for ARM) shows its help screen and converts a
# map file. The Debian version is the project's with a Debian revision
# (1.6.0-1), the source package 3.0 (quilt) on the upstream tarball that
# scripts/upstream-tarball.sh makes, which holds no debian/. Each links
# the system's libstdc++, libacl and libattr, depends on them as
# dpkg-shlibdeps says, and holds exactly the files listed below; lintian,
# pedantic, informational and experimental tags included, finds nothing but
# what is overridden. The package's own test (debian/tests) passes against
# the amd64 package under autopkgtest, in a bare root of its own, and
# piuparts installs and purges it clean. Built
# again in another folder, with another umask, time zone, locale and number
# of jobs, the amd64 packages are the same, byte for byte, and that build's
# log shows every compiler and linker run hardened (blhc); built with
# noopt, every compile line is at -O0.
#
# The .zip holds tanvex.exe, a README and the licence for Windows users in
# CRLF, a sample map file and the web page as built; tanvex.exe (under Wine)
# shows its help screen and converts the sample, and carries its version
# information, its manifest with the release's version and its icon,
# stripped.
set -eu
cd "$(dirname "$0")/.."

scratch=$(mktemp -d)
trap 'sh scripts/wine-prefix.sh "$scratch/wine" stop; rm -rf "$scratch"' EXIT
fail() {
  echo "package check failed: $*" >&2
  exit 1
}

version=$(sed -n 's/^project(tanvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

debversion=$(dpkg-parsechangelog -S Version)
case $debversion in
  "$version"-[1-9]*) ;;
  *) fail "debian/changelog is at $debversion, not at the project's version $version with a Debian revision" ;;
esac
[ "$(cat debian/source/format)" = "3.0 (quilt)" ] || fail "the source package is not 3.0 (quilt)"

# No tag at all, pedantic, informational and experimental ones included, but
# those overridden, each with its reason; lintian says it would rather not
# run as root, and counts what it overrode.
lintian_clean() {
  tags=$(lintian --pedantic -I -E "$1" 2>&1 | grep -v '^running with root privileges' |
    grep -v '^N: ' || true)
  [ -z "$tags" ] || fail "lintian $1: $tags"
}

# What the package holds, and nothing more.
package_files="./usr/bin/tanvex
./usr/share/bash-completion/completions/tanvex
./usr/share/doc/tanvex/README.Debian
./usr/share/doc/tanvex/README.md.gz
./usr/share/doc/tanvex/changelog.Debian.gz
./usr/share/doc/tanvex/changelog.gz
./usr/share/doc/tanvex/copyright
./usr/share/doc/tanvex/docs/performance.md.gz
./usr/share/doc/tanvex/docs/rewrite.md.gz
./usr/share/doc/tanvex/examples/DEMOR01.txt
./usr/share/lintian/overrides/tanvex
./usr/share/man/man1/tanvex.1.gz"

# One .deb, built in build/debian/ARCH for Debian's architecture ARCH, its
# program run through RUNNER (an emulator for a foreign architecture) where
# one is given.
check_deb() {
  arch=$1 runner=${2:-}
  dir=build/debian/$arch
  deb=$dir/tanvex_${debversion}_$arch.deb
  [ -f "$deb" ] || fail "no $deb"
  [ -f "$dir/tanvex-dbgsym_${debversion}_$arch.deb" ] || fail "no debug symbols for $arch"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb is not for $arch"
  # The system's own libraries, as dpkg-shlibdeps finds them.
  for library in libc6 libstdc++6 libacl1 libattr1; do
    dpkg-deb -f "$deb" Depends | grep -q "$library " || fail "$deb does not depend on $library"
  done
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = foreign ] || fail "$deb is not Multi-Arch: foreign"
  [ "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)" = "$package_files" ] ||
    fail "$deb does not hold what it should: $(dpkg-deb -c "$deb" | awk '{print $6}')"
  [ "$(dpkg-deb -f "$deb" Section)" = hamradio ] || fail "$deb has the wrong section"
  root=$scratch/root-$arch
  dpkg -x "$deb" "$root"
  # shellcheck disable=SC2086 # no runner is no word
  $runner "$root/usr/bin/tanvex" | grep -q 'SA TANVEX program' || fail "$deb: no help screen"
  cp tests/fixtures/example1.txt "$scratch/TESTR01.txt"
  # shellcheck disable=SC2086
  $runner "$root/usr/bin/tanvex" "$scratch/TESTR01.txt" >/dev/null
  cmp -s "$scratch/TESTR01.txt" tests/fixtures/example1.converted.txt || fail "$deb: wrong conversion"
  [ -s "$root/usr/share/bash-completion/completions/tanvex" ] || fail "$deb: no bash completion"
  page=$root/usr/share/man/man1/tanvex.1.gz
  [ -z "$(zcat "$page" | groff -ww -man -z 2>&1)" ] || fail "$deb: the manual page does not render clean"
  # Every path the manual page names is in the package.
  for named in $(zcat "$page" | grep -o '/usr/share/doc/tanvex/[^ ]*' | sort -u); do
    [ -e "$root$named" ] || fail "$deb: the manual page names $named, which it does not hold"
  done
  # Every document the installed README links to is in the package.
  readme=$root/usr/share/doc/tanvex/README.md.gz
  for linked in $(zcat "$readme" | grep -o '](docs/[^)]*)' | sed 's/^](//; s/)$//' | sort -u); do
    [ -e "$root/usr/share/doc/tanvex/$linked" ] || fail "$deb: the README links to $linked, which it does not hold"
  done
  zcat "$readme" | grep -q 'docs/building.md in the source package' ||
    fail "$deb: the README does not say where docs/building.md is"
  # The package's own changelog, and the project's beside it.
  zcat "$root/usr/share/doc/tanvex/changelog.Debian.gz" | head -1 | grep -q "^tanvex ($debversion)" ||
    fail "$deb: no Debian changelog at $debversion"
  zcat "$root/usr/share/doc/tanvex/changelog.gz" | grep -q "^## \[$version\]" ||
    fail "$deb: the project's changelog does not tell of $version"
  readelf -S "$root/usr/bin/tanvex" | grep -q '\.symtab' && fail "$deb: the program is not stripped"
  for library in libacl.so.1 libattr.so.1 libstdc++.so.6 libc.so.6; do
    readelf -d "$root/usr/bin/tanvex" | grep -q "NEEDED.*\[$library\]" ||
      fail "$deb: the program does not load the system's $library"
  done
  readelf -d "$root/usr/bin/tanvex" | grep -q 'BIND_NOW\|FLAGS.*NOW' || fail "$deb: the program is not bound at start"
  lintian_clean "$dir/tanvex_${debversion}_$arch.changes"
  echo "$deb: lintian-clean, installs, runs and converts"
}

check_deb amd64
check_deb arm64 qemu-aarch64-static
check_deb armhf qemu-arm-static
source=build/debian/amd64
dsc=$source/tanvex_$debversion.dsc
[ -f "$dsc" ] || fail "no source package"
grep -q '^Format: 3.0 (quilt)$' "$dsc" || fail "$dsc is not 3.0 (quilt)"
for file in "tanvex_$version.orig.tar.xz" "tanvex_$debversion.debian.tar.xz"; do
  grep -q " $file\$" "$dsc" || fail "$dsc does not name $file"
done
upstream=$(tar -tJf "$source/tanvex_$version.orig.tar.xz")
if printf '%s\n' "$upstream" | grep -v "^tanvex-$version/" | grep -q .; then
  fail "the upstream tarball holds files outside tanvex-$version/"
fi
if printf '%s\n' "$upstream" | grep -q "^tanvex-$version/debian/"; then
  fail "the upstream tarball holds debian/"
fi

# Two bare bookworm roots, made by debootstrap and thrown away, never this
# machine: in one the source package is built, source and binary, with
# build-essential and the Build-Depends that debian/control declares alone,
# by a user who is not root, as a build daemon builds it; in the other
# autopkgtest installs the package built here and runs its test.
mirror=${TANVEX_DEBIAN_MIRROR:-http://deb.debian.org/debian}
bare=$PWD/build/debian/bare
testbed=$PWD/build/debian/testbed
for root in "$bare" "$testbed"; do
  if grep -q " $root" /proc/mounts; then fail "$root has a file system mounted in it"; fi
  rm -rf --one-file-system "$root"
done
debootstrap --variant=minbase bookworm "$bare" "$mirror" >"$scratch/debootstrap.log" 2>&1 ||
  { tail -20 "$scratch/debootstrap.log" >&2; fail "no bare root"; }
cp /etc/resolv.conf "$bare/etc/resolv.conf"
cp -a "$bare" "$testbed"

mkdir "$bare/build"
cp "$dsc" "$source/tanvex_$version.orig.tar.xz" "$source/tanvex_$debversion.debian.tar.xz" "$bare/build/"
in_bare() {
  chroot "$bare" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 HOME=/build "$@"
}
mount -t proc proc "$bare/proc"
trap 'umount "$bare/proc" 2>/dev/null || true; sh scripts/wine-prefix.sh "$scratch/wine" stop; rm -rf "$scratch"' EXIT
{
  in_bare apt-get update && in_bare apt-get install -y --no-install-recommends build-essential &&
    in_bare apt-get build-dep -y --no-install-recommends "/build/tanvex_$debversion.dsc" &&
    in_bare useradd --home-dir /build builder && in_bare chown -R builder:builder /build &&
    in_bare chroot --userspec=builder:builder / sh -ec "cd /build && dpkg-source -x tanvex_$debversion.dsc &&
      cd tanvex-$version && DEB_BUILD_OPTIONS=parallel=$(nproc) dpkg-buildpackage -us -uc"
} >"$scratch/bare.log" 2>&1 || { tail -40 "$scratch/bare.log" >&2; fail "the build in a bare root"; }
umount "$bare/proc"
for file in "tanvex_$debversion.dsc" "tanvex_${debversion}_amd64.deb"; do
  [ -f "$bare/build/$file" ] || fail "the build in a bare root made no $file"
done
grep -q "tests passed, 0 tests failed" "$scratch/bare.log" || fail "the build in a bare root ran no tests"
tests_run=$(sed -n 's/.* tests passed, 0 tests failed out of \([0-9]*\)/\1/p' "$scratch/bare.log")
rm -rf --one-file-system "$bare"
echo "build/debian/bare: source and binary built in a bare root by a user who is not root, $tests_run tests run"

autopkgtest "$source/tanvex_${debversion}_amd64.deb" "$dsc" \
  -- chroot "$testbed" >"$scratch/autopkgtest.log" 2>&1 || { tail -30 "$scratch/autopkgtest.log" >&2; fail "autopkgtest"; }
rm -rf --one-file-system "$testbed"
echo "autopkgtest: the package passes its test, installed in a bare root of its own"

# piuparts installs, removes and purges the package in a bookworm root of
# its own, and finds nothing left behind or broken.
piuparts -d bookworm -m "$mirror" "$source/tanvex_${debversion}_amd64.deb" >"$scratch/piuparts.log" 2>&1 ||
  { grep -E 'ERROR|FAIL' "$scratch/piuparts.log" >&2 || tail -30 "$scratch/piuparts.log" >&2; fail "piuparts"; }
echo "piuparts: the package installs, removes and purges clean"

again=$PWD/build/debian/again/in/another/place
(
  umask 0002
  TZ=Pacific/Kiritimati LC_ALL=C LANG=C DEB_BUILD_OPTIONS=parallel=1 TANVEX_DEBIAN_DIR=$again \
    sh scripts/debian-package.sh >/dev/null
)
for file in "tanvex_${debversion}_amd64.deb" "tanvex-dbgsym_${debversion}_amd64.deb" \
  "tanvex_$version.orig.tar.xz" "tanvex_$debversion.debian.tar.xz"; do
  if ! cmp -s "build/debian/amd64/$file" "$again/$file"; then
    if command -v diffoscope >/dev/null 2>&1; then
      diffoscope "build/debian/amd64/$file" "$again/$file" | head -60 >&2 || true
    fi
    fail "$file is not the same when built again elsewhere"
  fi
done
# A build one job at a time, whose log blhc can read line by line.
blhc --all "$again/build.log" || fail "blhc: a build step without the hardening flags"
echo "build/debian/amd64: the same bytes when built again elsewhere; hardened, as blhc reads the log"

# With noopt, dpkg's flags have no optimisation, and they alone rule: every
# compile line of the program's own sources says -O0, and none another -O.
noopt=$PWD/build/debian/noopt
DEB_BUILD_OPTIONS="noopt nocheck" TANVEX_DEBIAN_DIR=$noopt sh scripts/debian-package.sh >/dev/null
compiles=$(grep -E ' -c [^ ]*/src/[^ ]*\.cpp' "$noopt/build.log" || true)
[ -n "$compiles" ] || fail "noopt: the build log shows no compile line"
if printf '%s\n' "$compiles" | grep -v -- ' -O0 ' | grep -q .; then
  fail "noopt: a compile line without -O0"
fi
if printf '%s\n' "$compiles" | grep -qE -- ' -O[1-3s] '; then
  fail "noopt: a compile line with an optimisation of the project's own"
fi
echo "build/debian/noopt: every compile line at -O0, as DEB_BUILD_OPTIONS=noopt asks"

zip=build/windows/tanvex-$version-win64.zip
mkdir "$scratch/unzipped"
(cd "$scratch/unzipped" && cmake -E tar xf "$OLDPWD/$zip")
# Everything in one folder named after the release, so that unpacking it
# scatters nothing.
[ "$(ls -A "$scratch/unzipped")" = "tanvex-$version-win64" ] ||
  fail "the .zip holds more than its one folder: $(ls -A "$scratch/unzipped")"
ln -s "unzipped/tanvex-$version-win64" "$scratch/zip"
# What a Windows user opens: text in CRLF with the extensions Windows knows,
# a sample that converts, and nothing meant for developers.
for text in README.txt LICENSE.txt; do
  [ -s "$scratch/zip/$text" ] || fail "the .zip holds no $text"
  [ "$(tr -cd '\n' <"$scratch/zip/$text" | wc -c)" = "$(grep -c "$(printf '\r')\$" "$scratch/zip/$text")" ] ||
    fail "$text has a line that does not end in CRLF"
done
grep -q "tanvex.exe -b" "$scratch/zip/README.txt" || fail "README.txt gives no options"
# The example path, in both READMEs, is inside the folder that the zip makes.
grep -qF "\"C:\\tanvex-$version-win64\\tanvex.exe\" ADELR01.txt" "$scratch/zip/README.txt" ||
  fail "README.txt's example path is not inside the zip's folder"
grep -qF '"C:\tanvex-VERSION-win64\tanvex.exe" ADELR01.txt' README.md ||
  fail "README.md's example path is not inside the zip's folder"
# The title's underline is as long as the title.
title=$(sed -n '1s/\r$//p' "$scratch/zip/README.txt")
rule=$(sed -n '2s/\r$//p' "$scratch/zip/README.txt")
[ "${#title}" = "${#rule}" ] && [ -z "$(printf '%s' "$rule" | tr -d =)" ] ||
  fail "README.txt's title is not underlined to its length"
[ ! -e "$scratch/zip/README.md" ] || fail "the .zip holds the developers' README.md"
cmp -s "$scratch/zip/DEMOR01.txt" examples/DEMOR01.txt || fail "the .zip holds no sample map file"
cmp -s "$scratch/zip/tanvex.html" build/web/tanvex.html || fail "the .zip holds not the web page built"
sh scripts/wine-prefix.sh "$scratch/wine" || fail "no Wine prefix could be made"
WINEDEBUG=-all WINEPREFIX="$scratch/wine" wine "$scratch/zip/tanvex.exe" 2>/dev/null |
  grep -q 'SA TANVEX program' || fail "tanvex.exe shows no help screen"
cp "$scratch/zip/DEMOR01.txt" "$scratch/zip/TRYR01.txt"
(cd "$scratch/zip" && WINEDEBUG=-all WINEPREFIX="$scratch/wine" wine tanvex.exe TRYR01.txt 2>/dev/null) |
  grep -q 'The file was updated' || fail "tanvex.exe does not convert the sample"
# The version information and the manifest, read back with the cross
# binutils; the program carries no debug sections.
resources=$(x86_64-w64-mingw32-windres -i "$scratch/zip/tanvex.exe" -O rc)
for wanted in "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
  'VALUE "ProductName", "TANVEX"' 'VALUE "FileDescription"' 'VALUE "LegalCopyright"' \
  'level=""asInvoker""' '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' 'longPathAware' \
  "version=\"\"$version.0\"\"" 'ICON'; do
  printf '%s' "$resources" | grep -qF "$wanted" || fail "tanvex.exe lacks $wanted"
done
x86_64-w64-mingw32-objdump -h "$scratch/zip/tanvex.exe" | grep -q '\.debug' &&
  fail "tanvex.exe is not stripped"
echo "$zip: holds tanvex.exe, README.txt, LICENSE.txt, the sample and the web page; tanvex.exe runs, converts the sample and shows version $version"
