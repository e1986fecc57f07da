#!/bin/sh
# Builds a release into dist/: the Debian source package and its packages
# for amd64, arm64 and armhf (built by dpkg-buildpackage, the ARM ones
# cross-built), the Windows zip (with the web page in it), the web page, and
# a SHA256SUMS file for them all, after checking them, and tags the
# release vVERSION in a git checkout. Installs first,
# through deps.sh, what it needs and the machine lacks: dpkg-dev and
# debhelper, mingw-w64, emscripten, the ARM cross compilers and the ARM
# libacl and libattr to build, and wine, qemu-user, lintian, autopkgtest,
# piuparts, blhc, diffoscope, the three browsers and npm to check.
set -eu
cd "$(dirname "$0")/.."

sh scripts/deps.sh release

# The page first, so that the zip holds it.
cmake --workflow --preset web
cmake --workflow --preset windows
sh scripts/debian-package.sh
sh scripts/debian-package.sh arm64
sh scripts/debian-package.sh armhf
sh scripts/check-packages.sh

version=$(sed -n 's/^project(tanvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
debversion=$(dpkg-parsechangelog -S Version)
rm -rf dist
mkdir dist
cp "build/debian/amd64/tanvex_$debversion.dsc" "build/debian/amd64/tanvex_$version.orig.tar.xz" \
  "build/debian/amd64/tanvex_$debversion.debian.tar.xz" \
  "build/debian/amd64/tanvex_${debversion}_amd64.deb" "build/debian/arm64/tanvex_${debversion}_arm64.deb" \
  "build/debian/armhf/tanvex_${debversion}_armhf.deb" "build/windows/tanvex-${version}-win64.zip" \
  build/web/tanvex.html dist/
(cd dist && sha256sum -- * >SHA256SUMS)
cat dist/SHA256SUMS

# The release's tag, on the commit that its upstream tarball holds; a tag
# there already (a new Debian revision of the release) stays as it is.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
  ! git rev-parse -q --verify "refs/tags/v$version" >/dev/null; then
  git tag "v$version" HEAD
  echo "tagged the release v$version"
fi
