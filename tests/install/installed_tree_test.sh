#!/usr/bin/env bash
# installed_tree_test.sh BUILD_DIR PREFIX CHECK_SCRIPT
# Installs the build into an empty folder (DESTDIR) and checks that tree.
set -euo pipefail
build=$1 prefix=$2 check=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" >/dev/null
bash "$check" "$root" "$prefix"
