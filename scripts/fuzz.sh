#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (folder build-fuzz) and runs them:
#   scripts/fuzz.sh [options] [target...]      every target when none is named
#     -t SECONDS   time per target (default 60)
#     -j JOBS      targets run side by side (default 2)
#     -w DIR       scratch folder for corpora, logs and findings
#                  (default build-fuzz/work)
#     -n NICE      niceness of each fuzzing process (default 0)
#     --bin DIR    run the binaries in DIR as they are, without building
#     --merge      afterwards, merge what each run found, minimised, into
#                  fuzz/corpus/<name> (the seeds kept in the repository)
#   scripts/fuzz.sh -t 600 -j 3 fuzz_parse fuzz_settings
# A target fuzz_<name> is seeded from fuzz/corpus/<name>; new entries go to
# <scratch>/corpus/<name>, its output to <scratch>/<target>.log. A crash,
# leak, timeout or out-of-memory is written to <scratch>/findings/ and makes
# the script exit with status 1, naming the file.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=60
jobs=2
work=""
nice_level=0
bin=""
merge=0
targets=()
while (($#)); do
  case $1 in
    -t) seconds=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    -w) work=$2; shift 2 ;;
    -n) nice_level=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    --merge) merge=1; shift ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

if ((${#targets[@]} == 0)); then
  for source in fuzz/fuzz_*.cc; do
    name=${source##*/}
    targets+=("${name%.cc}")
  done
fi

dir=build-fuzz
if [[ -z $bin ]]; then
  cxx=$(command -v clang++ || command -v clang++-14 || true)
  cc=$(command -v clang || command -v clang-14 || true)
  if [[ -z $cxx ]] || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get install -y --no-install-recommends clang libclang-rt-14-dev
    cxx=$(command -v clang++ || command -v clang++-14)
    cc=$(command -v clang || command -v clang-14)
  fi
  if [[ ! -f $dir/build.ninja ]]; then
    cmake -S . -B "$dir" -G Ninja -DRYX_FUZZ=ON -DRYX_TESTS=OFF -DRYX_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
  fi
  cmake --build "$dir" -j "${RYX_BUILD_JOBS:-3}" --target "${targets[@]}"
  bin=$dir/fuzz
fi
bin=$(cd "$bin" && pwd)
work=${work:-$dir/work}
mkdir -p "$work/findings" "$work/corpus"
work=$(cd "$work" && pwd)

# Undefined behaviour is reported with its stack, like a crash.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

run_one() {
  local target=$1 name=${1#fuzz_}
  local corpus=$work/corpus/$name seeds=$root/fuzz/corpus/$name
  mkdir -p "$corpus"
  local dirs=("$corpus")
  [[ -d $seeds ]] && dirs+=("$seeds")
  local code=0
  nice -n "$nice_level" "$bin/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/findings/$target-" "${dirs[@]}" \
    >"$work/$target.log" 2>&1 || code=$?
  echo "$code" >"$work/$target.status"
}

# At most `jobs` targets at a time. Findings of earlier runs move aside, so
# that only this run's count.
for target in "${targets[@]}"; do
  [[ -x $bin/$target ]] || { echo "fuzz.sh: no target $bin/$target" >&2; exit 2; }
done
for target in "${targets[@]}"; do
  if compgen -G "$work/findings/$target-*" >/dev/null; then
    mkdir -p "$work/findings/earlier"
    mv "$work/findings/$target-"* "$work/findings/earlier/"
  fi
  rm -f "$work/$target.status"
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_one "$target" &
  echo "started $target (${seconds}s, log $work/$target.log)"
done
wait

failed=0
printf '%-20s %12s %8s %10s  %s\n' target executions cov corpus result
for target in "${targets[@]}"; do
  log=$work/$target.log
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  corp=$(grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' "$log" | tail -1 | sed 's/corp: //' || true)
  findings=$(ls "$work/findings/$target-"* 2>/dev/null || true)
  result=ok
  code=$(cat "$work/$target.status" 2>/dev/null || echo "none")
  if [[ -n $findings || $code != 0 ]]; then
    failed=1
    result="FOUND (status $code): ${findings:-see $log}"
  fi
  printf '%-20s %12s %8s %10s  %s\n' "$target" "${execs:--}" "${cov:--}" "${corp:--}" "$result"
done

if ((merge)); then
  for target in "${targets[@]}"; do
    name=${target#fuzz_}
    mkdir -p "fuzz/corpus/$name"
    "$bin/$target" -merge=1 -max_len=4096 -timeout=10 "fuzz/corpus/$name" "$work/corpus/$name" \
      >"$work/$target.merge.log" 2>&1 || { echo "fuzz.sh: merge of $target failed, see $work/$target.merge.log" >&2; failed=1; }
  done
fi
exit "$failed"
