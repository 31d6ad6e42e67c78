#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) in their own build
# directory, replays every saved regression input, then fuzzes each target
# for a short fixed time from its seeds. Exits non-zero on any crash.
#   FUZZ_SECONDS  time per target (default 20)
#   BUILD_DIR     build directory (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-20}
targets=(job_reader corpus_lines event_stream cache_config models_answer http_framing metrics_page)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++-16}" -DCMAKE_C_COMPILER="${FUZZ_CC:-clang-16}" \
  -DMORVANE_FUZZ=ON -DMORVANE_BENCHMARKS=OFF -DBUILD_TESTING=OFF >/dev/null
start=$SECONDS
ninja -C "$build" -j "${JOBS:-$(nproc)}" "${targets[@]/%/_fuzz}"
echo "== fuzz build: $((SECONDS - start)) s"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1 ${UBSAN_OPTIONS:-}"
status=0
for t in "${targets[@]}"; do
  exe="$build/fuzz/${t}_fuzz"
  shopt -s nullglob
  regressions=(fuzz/regressions/"$t"/*)
  shopt -u nullglob
  if ((${#regressions[@]})); then
    echo "== $t: ${#regressions[@]} regression inputs"
    "$exe" "${regressions[@]}" >/dev/null 2>"$build/${t}-regressions.log" ||
      { status=1; echo "!! $t regression failed, see $build/${t}-regressions.log"; }
  fi
  # New inputs go to a scratch directory; the seeds stay as committed.
  scratch=$(mktemp -d)
  echo "== $t: fuzzing for ${seconds}s"
  if ! "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/${t}-" "$scratch" "fuzz/seeds/$t" 2>"$build/${t}-fuzz.log"; then
    status=1
    echo "!! $t crashed, see $build/${t}-fuzz.log"
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+\s+DONE' "$build/${t}-fuzz.log" || true
  rm -rf "$scratch"
done
exit $status
