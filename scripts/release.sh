#!/bin/sh
# Builds a release into dist/: the Debian package, the Windows zip, and a
# SHA256SUMS file for both, after checking the packages. Needs dpkg-dev,
# mingw-w64 and, for the checks, wine and lintian:
#   sh scripts/deps.sh dpkg-dev g++-mingw-w64-x86-64 wine wine64 lintian groff-base
set -eu
cd "$(dirname "$0")/.."

cmake --workflow --preset release
cmake --workflow --preset windows
sh scripts/check-packages.sh

version=$(sed -n 's/^project(tanvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rm -rf dist
mkdir dist
cp "build/release/tanvex_${version}_amd64.deb" "build/windows/tanvex-${version}-win64.zip" dist/
(cd dist && sha256sum -- * >SHA256SUMS)
cat dist/SHA256SUMS
