#!/usr/bin/env bash
# Sets up, builds and starts the reader. Arguments go to ryx-reader; without
# any it runs its default command.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
exec build/ryx-reader "$@"
