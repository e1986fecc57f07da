#!/bin/sh
# Makes the upstream tarball of the project's version, the one the Debian
# source package is built on:
#   sh scripts/upstream-tarball.sh DIR
# writes DIR/tanvex_VERSION.orig.tar.xz and prints its path. It holds the
# project's files as the tree has them now, under tanvex-VERSION/: in a git
# checkout every file git tracks, elsewhere (a tree unpacked from a release
# or from git archive) every file but what builds and releases leave; never
# debian/, which the Debian source package carries on its own. The same
# tree gives the same bytes, made by anyone, anywhere: the files in name
# order, owned by root, with git's modes (rw-r--r--, or rwxr-xr-x), all
# dated by the latest entry of debian/changelog, compressed by xz on one
# thread.
set -eu
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: sh scripts/upstream-tarball.sh DIR" >&2; exit 2; }
version=$(sed -n 's/^project(tanvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p "$1"
tarball=$(cd "$1" && pwd)/tanvex_$version.orig.tar.xz
dated=$(dpkg-parsechangelog -S Timestamp)

# The project's files that the tree has, but debian/, in byte order.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z | tr '\0' '\n'
else
  find . -type f ! -path './.git/*' ! -path './build/*' ! -path './dist/*' \
    ! -path '*/node_modules/*' ! -path './obj-*' | sed 's,^\./,,'
fi | grep -v '^debian/' | while IFS= read -r file; do
  [ -f "$file" ] && printf '%s\n' "$file"
done | LC_ALL=C sort >"$tarball.list"
tar -c --format=gnu --no-recursion --verbatim-files-from -T "$tarball.list" \
  --transform="s,^,tanvex-$version/," --owner=0 --group=0 --numeric-owner \
  --mode='u+rw,go+r,go-w' --mtime="@$dated" |
  xz -T1 -6 >"$tarball"
rm -f "$tarball.list"
echo "$tarball"
