#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a normal build, once more under
# AddressSanitizer and UndefinedBehaviorSanitizer. Warnings are errors here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
jobs=$(nproc 2>/dev/null || echo 2)
# Much of a test's time is spent waiting on the programs it starts and on
# their timers, so twice as many tests as cores run side by side.
test_jobs=$((jobs * 2))

# Both builds start from scratch here, so their unity batches are four times
# the size kept for editing: fewer copies of the templates the files share.
unity=-DRYX_UNITY_BATCH=16

# Without debug information: it would cost a third of the build time here.
scripts/build.sh build -DRYX_WERROR=ON -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "$unity"

# The sanitizer build compiles while the normal tests run, which leave the
# processors mostly idle. At the lowest priority it takes only the time the
# tests do not use, so that their timings stay as on an idle machine; its
# output is shown once it is done. It runs in a process group of its own, so
# that a failed test stops the whole build.
# Without the desktop window: the web view's own libraries are not ours to
# check, and this is the build without the toolkit, whose `gui` must say so.
# Line tables only (-g1): the sanitizers' reports still name file and line,
# and the compiler writes far less than full debug information. -Og, as the
# sanitizers' own guides advise a little optimisation: the checked code runs
# about twice as fast as unoptimised (the JSON parser most of all) for a
# tenth more compile time, with the same checks on every file.
mkdir -p build-asan
setsid nice -n 19 scripts/build.sh build-asan -DRYX_WERROR=ON -DRYX_SANITIZE=ON -DRYX_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DRYX_GUI=OFF "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -Og" "$unity" >build-asan/build.log 2>&1 &
asan_build=$!
trap 'kill -- -"$asan_build" 2>/dev/null || true' EXIT
(cd build && ctest --output-on-failure -j "$test_jobs")
echo "sanitizer build (build-asan/build.log):"
asan_status=0
wait "$asan_build" || asan_status=$?
trap - EXIT
cat build-asan/build.log
[ "$asan_status" -eq 0 ] || exit "$asan_status"

# intercept_tls_get_addr=0: this compiler's sanitizer runtime guesses the
# bounds of a loaded library's thread-local block from the 16 bytes before
# it, and the leak checker's tracer crashes at exit scanning a wrong guess.
# The test double keeps no thread-local storage; this also keeps any other
# loaded library from tripping it.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$test_jobs")
echo "all tests passed"
