#!/bin/sh
# Makes the upstream tarball of the project's version, the one the Debian
# source package is built on:
#   sh scripts/upstream-tarball.sh DIR
# writes DIR/tanvex_VERSION.orig.tar.xz and prints its path. In a git
# checkout it holds the release's commit as git archive gives it: the tag
# vVERSION where there is one, else the commit checked out, never what the
# work tree holds beside it. Elsewhere (a tree unpacked from a release or
# from git archive) it holds every file but what builds and releases leave.
# Never debian/, which the Debian source package carries on its own. Each
# file is dated by the release: the day CHANGELOG.md gives the version, or,
# where it gives none yet, the commit's date. So one release gives the same
# bytes, made by anyone, anywhere, for every Debian revision of it: the
# files in name order under tanvex-VERSION/, owned by root, with git's
# modes (rw-r--r--, or rwxr-xr-x), compressed by xz on one thread.
set -eu
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: sh scripts/upstream-tarball.sh DIR" >&2; exit 2; }
version=$(sed -n 's/^project(tanvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p "$1"
tarball=$(cd "$1" && pwd)/tanvex_$version.orig.tar.xz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The release's files, in a tree of their own where git has them.
tree=$PWD
commit=""
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  commit=$(git rev-parse -q --verify "refs/tags/v$version^{commit}" ||
    git rev-parse HEAD)
  tree=$scratch/tree
  mkdir "$tree"
  git archive --format=tar "$commit" | tar -x -p -C "$tree"
  changelog=$(git show "$commit:CHANGELOG.md")
else
  changelog=$(cat CHANGELOG.md)
fi
day=$(printf '%s\n' "$changelog" |
  sed -n "s/^## \[$(printf '%s' "$version" | sed 's/\./\\./g')\] - \([0-9-]*\)\$/\1/p")
if [ -n "$day" ]; then
  dated=$(date -u -d "$day" +%s)
elif [ -n "$commit" ]; then
  dated=$(git log -1 --format=%ct "$commit")
else
  echo "CHANGELOG.md gives no day for $version, and there is no commit to date it by" >&2
  exit 1
fi

# Every file but debian/ and what builds leave, in byte order.
(cd "$tree" && find . -type f ! -path './.git/*' ! -path './build/*' \
  ! -path './dist/*' ! -path '*/node_modules/*' ! -path './obj-*' \
  ! -path './debian/*' | sed 's,^\./,,' | LC_ALL=C sort) >"$scratch/list"
tar -c -C "$tree" --format=gnu --no-recursion --verbatim-files-from \
  -T "$scratch/list" --transform="s,^,tanvex-$version/," --owner=0 --group=0 \
  --numeric-owner --mode='u+rw,go+r,go-w' --mtime="@$dated" |
  xz -T1 -6 >"$tarball"
echo "$tarball"
