#!/usr/bin/env bash
# Builds the concurrent parts' tests with ThreadSanitizer and runs them: the
# point runner's workers, the open-loop sender and its slots, the run
# monitor's task and the emitter's lock.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-tsan}
jobs=${JOBS:-$(nproc)}
tests=(point_runner_test rate_runner_test run_monitor_test emitter_test runtime_test stream_completion_test)

# Line tables (-g1) are all a race report needs for file:line.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DMORVANE_TSAN=ON -DMORVANE_SANITIZE=OFF -DMORVANE_BENCHMARKS=OFF >/dev/null
start=$SECONDS
ninja -C "$build" -j "$jobs" "${tests[@]}"
echo "== ThreadSanitizer build: $((SECONDS - start)) s"

# TSan's shadow layout cannot cope with the kernel's widest address-space
# randomisation; running without it keeps the runtime from aborting at start.
run=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi

# ctest names tests Suite.Case; select the suites of the three executables.
suites=()
for t in "${tests[@]}"; do
  exe=$(find "$build/tests" -type f -name "$t" -perm -u+x | head -n1)
  while read -r suite; do suites+=("${suite%.}"); done < <("${run[@]}" "$exe" --gtest_list_tests | grep -v '^ ' | sed 's|/.*||')
done
regex="^($(IFS='|'; echo "${suites[*]}"))[./]"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"${run[@]}" ctest --test-dir "$build" --output-on-failure -R "$regex" -j "$jobs"
