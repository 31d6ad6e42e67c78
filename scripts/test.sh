#!/usr/bin/env bash
# Installs the build and test dependencies, builds and runs every test: a plain build,
# an AddressSanitizer + UndefinedBehaviorSanitizer build, a ThreadSanitizer
# build of the concurrent parts, and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each stage's duration is printed as it ends, so a log shows where the time goes.
stage_start=$SECONDS
stage_done() {
  echo "== $1: $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}

bash scripts/install-deps.sh test
stage_done "dependencies"
jobs=$(nproc)
# Line tables only (-g1): backtraces and sanitizer reports keep file:line, and
# the objects are a third the size, which saves compile and link time.
g1=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

# Every process a test starts must end with that test. One still running
# after a stage (a simulator, a harness) is named, ended, and fails the run.
no_leftovers() {
  local dir pids
  dir=$(cd "$1" && pwd)
  sleep 1
  pids=$(pgrep -f "^$dir/" || true)
  [ -z "$pids" ] && return 0
  echo "processes the tests of $1 left running:" >&2
  # shellcheck disable=SC2086
  ps -o pid=,args= -p $pids >&2 || true
  # shellcheck disable=SC2086
  kill -9 $pids 2>/dev/null || true
  return 1
}

echo "== plain build"
# Tests and benchmarks on explicitly: the demo may have configured this
# directory without them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DMORVANE_BENCHMARKS=ON \
  "${g1[@]}"
cmake --build build -j "$jobs"
stage_done "plain build"
# Every module header compiles on its own.
cmake --build build -j "$jobs" --target all_verify_interface_header_sets
stage_done "header check"
ctest --test-dir build --output-on-failure -j "$jobs"
no_leftovers build
stage_done "plain tests"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE=ON -DMORVANE_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
cmake --build build-asan -j "$jobs"
stage_done "sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
no_leftovers build-asan
stage_done "sanitizer tests"

echo "== ThreadSanitizer"
bash scripts/tsan.sh
stage_done "ThreadSanitizer build and tests"

echo "== fuzzing"
FUZZ_SECONDS=${FUZZ_SECONDS:-15} bash scripts/fuzz.sh
stage_done "fuzz build and runs"
