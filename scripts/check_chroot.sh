#!/usr/bin/env bash
# Installs the Debian package on a bare Debian 12 and runs it there:
#   scripts/check_chroot.sh PACKAGE.deb [SYSTEM_FOLDER]
# SYSTEM_FOLDER is a minimal Debian 12 made by debootstrap (made here, in a
# temporary folder, when not given; that needs root, debootstrap and the
# Debian archive). The package is installed with apt-get, which brings exactly
# the libraries it declares; no compiler, no development library and no
# node_modules are there. Then scripts/check_installed.sh runs inside it
# (curl is added for that check alone). Slow: minutes, most of it debootstrap.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(readlink -f "$1")
system=${2:-}
made=""
if [ -z "$system" ]; then
  command -v debootstrap >/dev/null || apt-get install -y --no-install-recommends debootstrap >&2
  system=$(mktemp -d)
  made=$system
  debootstrap --variant=minbase bookworm "$system" http://deb.debian.org/debian >&2
fi
cleanup() {
  umount "$system/proc" 2>/dev/null || true
  if [ -n "$made" ]; then rm -rf "$made"; fi
}
trap cleanup EXIT

# The program finds its folder through /proc/self/exe.
mount -t proc proc "$system/proc"
cp /etc/resolv.conf "$system/etc/resolv.conf"
mkdir -p "$system/tmp/ryx-check"
cp "$deb" "$system/tmp/ryx-check/"
cp scripts/check_installed.sh "$system/tmp/ryx-check/"
chroot "$system" /bin/sh -c "apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y \
  --no-install-recommends /tmp/ryx-check/$(basename "$deb") curl" >&2
if chroot "$system" sh -c 'command -v cc c++ g++ cmake' >/dev/null; then
  echo "FAIL: the bare system has build tools" >&2
  exit 1
fi
chroot "$system" bash /tmp/ryx-check/check_installed.sh / /usr
