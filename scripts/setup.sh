#!/usr/bin/env bash
# Installs what the reader needs on Debian 12: scripts/setup.sh run for
# building and running the program, scripts/setup.sh test (the default) for
# the tests as well, scripts/setup.sh package for building the Debian package.
# Quick when everything is already there: it only asks apt-get and npm for
# what is missing. Its output goes to standard error, so
# that it never mixes with the program's output.
set -euo pipefail
exec 1>&2
cd "$(dirname "$0")/.."
mode=${1:-test}
case "$mode" in run | test | package) ;; *) echo "usage: scripts/setup.sh [run|test|package]"; exit 2 ;; esac

# Debian packages: compilers and build tools, and the libraries the program links.
PACKAGES=(
  g++ cmake ninja-build pkg-config
  libicu-dev libpcre2-dev libssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libasio-dev
  libsecret-1-dev libzip-dev libqrencode-dev
  libwebkit2gtk-4.1-dev
)
# Test tools: unit-test and benchmark libraries, the credential-store and
# Telegram-library stand-ins the tests start, an SVG renderer and a QR
# reader that read the login QR code back, the browser the page's tests
# drive headless, and for the desktop window a private X server, the X and
# PNG libraries that close and photograph it, the accessibility bus that
# reads its page, and the desktop-entry checker.
if [ "$mode" = test ]; then
  PACKAGES+=(
    git libgtest-dev libgmock-dev libbenchmark-dev
    python3 python3-cryptography gnome-keyring libsecret-tools dbus dbus-x11
    librsvg2-bin zbar-tools chromium
    xvfb libx11-dev libpng-dev at-spi2-core python3-pyatspi desktop-file-utils
  )
fi
# Packaging tools: dpkg-shlibdeps (dpkg-dev) reads the run-time libraries off
# the binaries, with file telling which files are binaries; lintian checks the
# package, and curl asks the unpacked program for its page.
if [ "$mode" = package ]; then PACKAGES+=(dpkg-dev file fakeroot lintian curl); fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then PACKAGES+=(nodejs npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then missing+=("$p"); fi
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
  fi
fi

# npm packages pinned in package-lock.json: the Telegram client library
# (dependencies) and browser-test tools (devDependencies, for the tests only).
# Installed again only when the lock file changed or the tests need more than
# a run installed.
if [ -f package-lock.json ]; then
  stamp=node_modules/.ryx-setup-$mode
  if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
    if [ "$mode" != test ]; then
      # A test install holds everything a run needs.
      if [ ! -f node_modules/.ryx-setup-test ] || [ package-lock.json -nt node_modules/.ryx-setup-test ]; then
        npm ci --no-audit --no-fund --omit=dev
      fi
    else
      npm ci --no-audit --no-fund
    fi
    touch "$stamp"
  fi
fi
