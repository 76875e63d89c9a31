#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Quick when
# everything is already there: it only asks apt-get and npm for what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages: compilers and build tools, libraries, test tools.
PACKAGES=(
  g++ cmake ninja-build pkg-config git
  libicu-dev libpcre2-dev libssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libasio-dev
  libsecret-1-dev libzip-dev libqrencode-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-cryptography gnome-keyring libsecret-tools dbus dbus-x11
)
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

# npm packages pinned in package-lock.json (the Telegram client library and
# browser-test tools); installed only when the lock file changed.
if [ -f package-lock.json ]; then
  if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
fi
