#!/usr/bin/env bash
# Soak test (not part of CI): serving runs with maxParallel 1024 against the
# engine simulator for SOAK_SECONDS (default 600), one run after another. The
# harness's resident memory and open descriptors are sampled every
# SAMPLE_SECONDS (default 3) into a CSV; at the end the script says whether
# memory stayed flat once the first points were measured and whether
# descriptors leaked.
#   BUILD_DIR   build directory holding morvane-bench and the simulator (build)
#   SOAK_CSV    where the samples go (soak.csv in the build directory)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
duration=${SOAK_SECONDS:-600}
period=${SAMPLE_SECONDS:-3}
csv=${SOAK_CSV:-$build/soak.csv}
bench=$build/morvane-bench
sim=$build/tools/morvane-engine-sim
[ -x "$bench" ] && [ -x "$sim" ] || { echo "build $bench and $sim first" >&2; exit 2; }

work=$(mktemp -d)
sim_pid=
bench_pid=
cleanup() {
  [ -n "$bench_pid" ] && kill "$bench_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The harness's prompts: a small balanced corpus.
for i in $(seq 0 63); do
  printf '{"prompt":"Soak prompt %d: summarise the history of the number %d."}\n' "$i" "$i"
done >"$work/balanced.jsonl"

# A quick engine with a little time between tokens and room for every stream.
"$sim" --port 0 --threads 2 --ttft-ms 5 --itl-ms 2 --capacity 4096 >"$work/sim.out" 2>/dev/null &
sim_pid=$!
for _ in $(seq 100); do grep -q '^port ' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^port //p' "$work/sim.out" | head -n1)
[ -n "$port" ] || { echo "simulator did not start" >&2; exit 2; }
cat >"$work/job.json" <<JOB
{"baseUrl":"http://127.0.0.1:$port","model":"sim-model","profile":"balanced","objective":"serving","maxParallel":1024}
JOB

echo "elapsed_s,run,pid,rss_kb,fds,threads,records" >"$csv"
start=$(date +%s)
run=0
while (($(date +%s) - start < duration)); do
  run=$((run + 1))
  out="$work/run$run.jsonl"
  ulimit -n 65536 2>/dev/null || true
  "$bench" --job "$work/job.json" --corpus-dir "$work" >"$out" 2>"$work/run$run.err" &
  bench_pid=$!
  while kill -0 "$bench_pid" 2>/dev/null; do
    if [ -r "/proc/$bench_pid/status" ]; then
      rss=$(awk '/^VmRSS:/{print $2}' "/proc/$bench_pid/status" 2>/dev/null || true)
      threads=$(awk '/^Threads:/{print $2}' "/proc/$bench_pid/status" 2>/dev/null || true)
      fds=$(ls "/proc/$bench_pid/fd" 2>/dev/null | wc -l)
      records=$(wc -l <"$out")
      [ -n "$rss" ] && echo "$(($(date +%s) - start)),$run,$bench_pid,$rss,$fds,$threads,$records" >>"$csv"
    fi
    sleep "$period"
  done
  status=0
  wait "$bench_pid" || status=$?
  bench_pid=
  echo "run $run: exit $status, $(wc -l <"$out") records, last: $(tail -c 300 "$out" | tr -d '\n' | cut -c1-120)..."
  [ "$status" -eq 0 ] || { echo "harness failed:"; cat "$work/run$run.err"; }
done

# Judgement per run: memory after the first two points (1 and 1024, the
# widest) against the peak afterwards; descriptors against the ladder's width.
awk -F, -v max_parallel=1024 'NR > 1 {
    r = $2
    if ($7 >= 5 && !(r in base)) base[r] = $4
    if (r in base && $4 > peak[r]) peak[r] = $4
    if ($5 > maxfd[r]) maxfd[r] = $5
    lastfd[r] = $5; lastrss[r] = $4; n[r]++
  }
  END {
    flat = 1; leak = 0
    for (r in n) {
      growth = (r in base) ? (peak[r] - base[r]) * 100.0 / base[r] : 0
      printf "run %s: %d samples, RSS after first points %d kB, later peak %d kB (%+.1f%%), last %d kB; fds max %d, last %d\n",
        r, n[r], base[r], peak[r], growth, lastrss[r], maxfd[r], lastfd[r]
      if (growth > 10) flat = 0
      if (maxfd[r] > max_parallel + 64) leak = 1
    }
    print (flat ? "RSS stayed flat (under 10% growth) after the first points" : "RSS GREW after the first points")
    print (leak ? "file descriptors LEAKED beyond the ladder width" : "no file descriptor leak (never above maxParallel + 64)")
    exit (flat && !leak) ? 0 : 1
  }' "$csv"
