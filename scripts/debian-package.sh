#!/bin/sh
# Builds the Debian packages the Debian way, with dpkg-buildpackage, into
# build/debian/ARCH/:
#   sh scripts/debian-package.sh [ARCH]
# The tree they are built in is the upstream tarball (the release's commit,
# as scripts/upstream-tarball.sh makes it) with debian/ beside it, as Debian
# unpacks the source package. Where dist/ holds the release's upstream
# tarball already, as it does once the release is out, that tarball is used
# when it has the bytes this one makes; otherwise the build stops and says
# so, as the archive takes one upstream tarball for every Debian revision. For this
# machine's architecture (the default): the source package and the .deb,
# the tests run at build time. For another (arm64, armhf): the .deb alone,
# cross-built as Debian cross-builds (the cross and nocheck build profiles);
# the arm64 and armhf presets run its tests under qemu-user.
# TANVEX_DEBIAN_DIR puts the build elsewhere, as the reproducibility check
# does. Needs git, dpkg-dev and debhelper, and for ARM the cross compilers
# and the ARM libacl and libattr (sh scripts/deps.sh debian arm).
set -eu
cd "$(dirname "$0")/.."
native=$(dpkg --print-architecture)
arch=${1:-$native}
out=${TANVEX_DEBIAN_DIR:-$PWD/build/debian/$arch}
version=$(sed -n 's/^project(tanvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tree=$out/tanvex-$version

rm -rf "$out"
mkdir -p "$out"
tarball=$(sh scripts/upstream-tarball.sh "$out")
released=dist/$(basename "$tarball")
if [ -f "$released" ] && ! cmp -s "$released" "$tarball"; then
  echo "$released is there already, with other bytes than the upstream" \
    "tarball of $version made now: a new upstream version needs a new" \
    "version number (or remove $released)" >&2
  exit 1
fi
tar -xJf "$tarball" -C "$out"
cp -R debian "$tree/debian"
# The packaging goes into the source package with its modes, which are
# git's whatever the umask the tree was made or is copied under.
chmod -R u+rwX,go+rX,go-w "$tree/debian"
cd "$tree"
# As many jobs as the machine has cores, unless the options say how many.
case " ${DEB_BUILD_OPTIONS:-} " in
  *" parallel="*) jobs="" ;;
  *) jobs="parallel=$(nproc)" ;;
esac
if [ "$arch" = "$native" ]; then
  DEB_BUILD_OPTIONS="$jobs ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc >"$out/build.log" 2>&1 ||
    { tail -40 "$out/build.log" >&2; exit 1; }
else
  # The C compiler named for dpkg, which otherwise warns that this machine's
  # is not for the architecture built for; debhelper names CMake's own.
  CC=$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_TYPE 2>/dev/null)-gcc
  export CC
  DEB_BUILD_OPTIONS="$jobs nocheck ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage -us -uc -b -a "$arch" -Pcross,nocheck >"$out/build.log" 2>&1 ||
    { tail -40 "$out/build.log" >&2; exit 1; }
fi
ls "$out"/*.deb
