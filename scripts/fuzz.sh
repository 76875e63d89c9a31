#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one of them:
#   scripts/fuzz.sh <target> [seconds] [extra libFuzzer options...]
#   scripts/fuzz.sh fuzz_normalize 600
# Installs clang and its fuzzer runtime first when they are missing. The
# corpus grows in build-fuzz/corpus/<target>, seeded from fuzz/corpus/<name>;
# a finding is written to build-fuzz/findings/ and ends the run with an error.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh <target> [seconds] [libFuzzer options...]}
seconds=${2:-600}
shift $(( $# >= 2 ? 2 : 1 ))

need=()
command -v clang++ >/dev/null || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
if ((${#need[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get install -y --no-install-recommends "${need[@]}"
fi

dir=build-fuzz
cmake -S . -B "$dir" -G Ninja -DRYX_FUZZ=ON -DRYX_TESTS=OFF -DRYX_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" --target "$target"

seeds="fuzz/corpus/${target#fuzz_}"
corpus="$dir/corpus/$target"
mkdir -p "$corpus" "$dir/findings"
args=("$corpus")
[ -d "$seeds" ] && args+=("$seeds")
exec "$dir/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$dir/findings/$target-" "$@" "${args[@]}"
