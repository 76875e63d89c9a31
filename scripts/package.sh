#!/usr/bin/env bash
# Builds the Debian package: scripts/package.sh [build folder, default build-pkg]
# A Release build of the program alone, installed under /usr, packed by
# `cpack -G DEB`, then checked: lintian must find no error, and the package's
# files, unpacked with dpkg -x into an empty folder, must run `demo` and `run`
# on their own (scripts/check_installed.sh). Prints the package's path last.
# RYX_JOBS sets the build's parallel jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-pkg}
jobs=${RYX_JOBS:-$(nproc 2>/dev/null || echo 2)}
scripts/setup.sh package

# -O2, as Debian builds its packages and as the tests run the program.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DRYX_PACKAGED=ON \
  -DRYX_TESTS=OFF -DRYX_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$dir" -j "$jobs" >&2
rm -rf "$dir/package"
(cd "$dir" && cpack -G DEB >&2)
deb=$(ls "$dir"/package/ryx-reader_*.deb)

echo "== lintian" >&2
lintian --fail-on error --info "$deb" >&2
echo "lintian: no error" >&2

echo "== the package's files alone" >&2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
scripts/check_installed.sh "$root" /usr >&2

dpkg-deb --field "$deb" Package Version Architecture Depends >&2
echo "$deb"
