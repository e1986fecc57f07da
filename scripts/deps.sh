#!/bin/sh
# Installs, from Debian's packages, what building and testing tanvex needs and
# this machine lacks. Installs nothing when all of it is there.
set -eu

missing=""
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v make >/dev/null 2>&1 || missing="$missing make"
command -v g++ >/dev/null 2>&1 || missing="$missing g++"
[ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
# The access control list and extended attributes of a map file are carried
# over by the system's own libraries.
[ -f /usr/include/acl/libacl.h ] || missing="$missing libacl1-dev"
[ -f /usr/include/attr/libattr.h ] || missing="$missing libattr1-dev"
for package in "$@"; do
  # npm may come with a node.js installed from elsewhere.
  if [ "$package" = npm ] && command -v npm >/dev/null 2>&1; then
    continue
  fi
  dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
  # Packaging with dpkg-dev needs the file utility, which it does not bring.
  if [ "$package" = dpkg-dev ]; then
    dpkg -s file >/dev/null 2>&1 || missing="$missing file"
  fi
done

[ -z "$missing" ] && exit 0

# A package of another architecture (libacl1-dev:arm64, for a cross build)
# needs that architecture known to dpkg first.
foreign=""
for package in $missing; do
  case $package in
    *:*)
      arch=${package#*:}
      if [ "$arch" != "$(dpkg --print-architecture)" ] &&
        ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        case " $foreign " in *" $arch "*) ;; *) foreign="$foreign $arch" ;; esac
      fi
      ;;
  esac
done

echo "Installing:$missing"
# As root directly; otherwise through sudo, where there is one.
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || {
    echo "Run as root, or install sudo, to install:$missing" >&2
    exit 1
  }
  sudo="sudo"
fi
for arch in $foreign; do
  $sudo dpkg --add-architecture "$arch"
done
$sudo apt-get update -q
# shellcheck disable=SC2086 # the list is meant to split into words
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
