#!/bin/sh
# Installs, from Debian's packages, what building and testing tanvex needs and
# this machine lacks. Installs nothing when all of it is there.
#   sh scripts/deps.sh [SET | PACKAGE]...
# A set names what one job needs besides the build itself:
#   tests    every test of the default workflow (strace, the file systems)
#   web      the web page and its tests in three browsers
#   windows  the Windows program and its tests under Wine
#   arm      the ARM programs and their tests under qemu-user
#   debian   the Debian package, built by dpkg-buildpackage
#   release  all that a release builds and checks
#   ci       all that continuous integration runs
set -eu

# The packages of a set, or the word itself where it names no set.
packages_of() {
  case $1 in
    tests) echo strace acl attr e2fsprogs btrfs-progs dosfstools fusefat inotify-tools groff-base ;;
    web) echo emscripten chromium firefox-esr webkit2gtk-driver xvfb xauth npm ;;
    windows) echo g++-mingw-w64-x86-64 wine wine64 ;;
    arm)
      echo g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user-static \
        libacl1-dev:arm64 libattr1-dev:arm64 libacl1-dev:armhf libattr1-dev:armhf \
        libstdc++6:arm64 libstdc++6:armhf
      ;;
    # What debian/control's Build-Depends name beyond the build itself,
    # the tools the tests at build time use among them.
    debian) echo build-essential dpkg-dev debhelper acl attr groff-base strace ;;
    # The ARM packages cross-built as Debian does, and the package checks:
    # lintian, autopkgtest, piuparts, blhc, and diffoscope where two builds
    # differ.
    release)
      echo "$(packages_of debian)" crossbuild-essential-arm64 crossbuild-essential-armhf \
        lintian autopkgtest piuparts blhc diffoscope-minimal debootstrap groff-base "$(packages_of web)" \
        "$(packages_of windows)" "$(packages_of arm)"
      ;;
    ci)
      echo "$(packages_of release)" "$(packages_of tests)" clang clang-tidy \
        cppcheck libclang-rt-14-dev libbenchmark-dev debootstrap
      ;;
    *) echo "$1" ;;
  esac
}

wanted=""
for word in "$@"; do
  wanted="$wanted $(packages_of "$word")"
done

missing=""
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v make >/dev/null 2>&1 || missing="$missing make"
command -v g++ >/dev/null 2>&1 || missing="$missing g++"
[ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
# The access control list and extended attributes of a map file are carried
# over by the system's own libraries.
[ -f /usr/include/acl/libacl.h ] || missing="$missing libacl1-dev"
[ -f /usr/include/attr/libattr.h ] || missing="$missing libattr1-dev"
for package in $wanted; do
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
