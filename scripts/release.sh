#!/bin/sh
# Builds a release into dist/: the Debian packages for amd64, arm64 and
# armhf, the Windows zip (with the web page in it), the web page, and a
# SHA256SUMS file for them all, after checking them. Installs first, through
# deps.sh, what it needs and the machine lacks: dpkg-dev, mingw-w64,
# emscripten, the ARM cross compilers and the ARM libacl and libattr to
# build, and wine, qemu-user, lintian, the three browsers and npm to check.
set -eu
cd "$(dirname "$0")/.."

sh scripts/deps.sh release

# The page first, so that the zip holds it.
cmake --workflow --preset web
cmake --workflow --preset release
cmake --workflow --preset windows
cmake --workflow --preset arm64
cmake --workflow --preset armhf
sh scripts/check-packages.sh

version=$(sed -n 's/^project(tanvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rm -rf dist
mkdir dist
cp "build/release/tanvex_${version}_amd64.deb" "build/arm64/tanvex_${version}_arm64.deb" \
  "build/armhf/tanvex_${version}_armhf.deb" "build/windows/tanvex-${version}-win64.zip" \
  build/web/tanvex.html dist/
(cd dist && sha256sum -- * >SHA256SUMS)
cat dist/SHA256SUMS
