#!/usr/bin/env bash
# Sets up, builds and starts the reader. Arguments go to ryx-reader; without
# any it runs its default command. Paths in them mean what they mean in the
# folder the command is typed in. Only the program is built (in build-run/),
# and set-up and build output go to standard error, so that standard output
# is the program's own.
set -euo pipefail
project=$(cd "$(dirname "$0")/.." && pwd)
"$project/scripts/setup.sh" run
"$project/scripts/build.sh" build-run -DCMAKE_BUILD_TYPE=Release -DRYX_TESTS=OFF -DRYX_BENCH=OFF >&2
exec "$project/build-run/ryx-reader" "$@"
