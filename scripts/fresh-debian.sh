#!/bin/sh
# Follows the README on a fresh Debian 12 (a minimal root made by
# debootstrap), to catch what the README leaves out, as root in root's home
# (mode 0700), where a clone goes: its two set-up lines,
# its package line, which builds the .deb and installs it, its web page
# line, which builds the page and tests it in Chromium, and its release
# line, which installs the rest of what a release needs and builds it; then
# the second set-up line once more, as a user whose home others may not
# enter (mode 0750, as Ubuntu makes homes). Needs root,
# debootstrap and Debian's package archive. The root goes in build/fresh.
set -eu
cd "$(dirname "$0")/.."
root=$PWD/build/fresh
mirror=${TANVEX_DEBIAN_MIRROR:-http://deb.debian.org/debian}

cleanup() {
  umount -R "$root/dev" 2>/dev/null || true
  umount "$root/proc" 2>/dev/null || true
}
trap cleanup EXIT
cleanup
# The machine's own devices are never removed with the old root.
if grep -q " $root/" /proc/mounts; then
  echo "$root still has a file system mounted in it" >&2
  exit 1
fi
rm -rf --one-file-system "$root"
mkdir -p "$root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
  { tail -20 "$root.log" >&2; exit 1; }
mkdir -p "$root/root/tanvex"
chmod 0700 "$root/root"
git archive HEAD | tar -x -C "$root/root/tanvex"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Where this machine has node trust further certificate authorities (as a
# network that reaches the npm registry through a proxy may need), the fresh
# root trusts them too.
node_trust=""
if [ -n "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f "$NODE_EXTRA_CA_CERTS" ]; then
  cp "$NODE_EXTRA_CA_CERTS" "$root/etc/host-ca-certificates.crt"
  node_trust="export NODE_EXTRA_CA_CERTS=/etc/host-ca-certificates.crt"
fi
mount -t proc proc "$root/proc"
# The devices, as any Debian system has them: pseudo-terminals, and the
# loop devices that the tests mount their disk images on.
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"

# The README's lines, as written there: the two set-up lines that open it,
# and each line that a marker `<!-- line: NAME -->` stands before, in the
# README or in docs/.
readme_lines=$(sed -n '/^```sh$/,/^```$/p' README.md | sed -n '2,3p')
marked_line() {
  line=$(sed -n "/^<!-- line: $1 -->\$/{n;n;p;q}" "$2")
  [ -n "$line" ] || { echo "$2 has no line marked $1" >&2; exit 1; }
  printf '%s\n' "$line"
}
package_line=$(marked_line package README.md)
web_line=$(marked_line web README.md)
release_line=$(marked_line release docs/building.md)
chroot "$root" sh -euc "cd /root/tanvex
$node_trust
$readme_lines
$package_line
$web_line
test -s build/web/tanvex.html
tanvex --version
man_page=/usr/share/man/man1/tanvex.1.gz
test -f \$man_page
$release_line
test -s dist/SHA256SUMS
useradd --create-home builder
chmod 0750 /home/builder
mkdir /home/builder/tanvex
tar -C /root/tanvex --exclude=./build --exclude=./dist -cf - . |
  tar -C /home/builder/tanvex -xf -
chown -R builder:builder /home/builder/tanvex
su builder -c 'cd ~/tanvex && $(printf '%s\n' "$readme_lines" | sed -n 2p)'
echo 'the README works on a fresh Debian 12'"
