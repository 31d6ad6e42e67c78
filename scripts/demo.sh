#!/usr/bin/env bash
# One command from a fresh Debian machine to a real benchmark run: installs what
# is missing, builds, starts the bundled engine simulator on loopback, runs a
# "serving" benchmark against it with the bundled prompt corpus and shows the
# records. Exits with the benchmark's status.
#
#   scripts/demo.sh [JOB.json]
#   scripts/demo.sh --sweep      three recipes through morvane-sweep, one pruned
#   scripts/demo.sh --rate       an open-loop run: Poisson arrivals at a ladder of rates
#   scripts/demo.sh --sessions   multi-turn conversations over shared system prompts, with
#                                the simulator's prefix cache on; shows each point's hit share
#
# With a job file (one of examples/, say) that job runs instead, its baseUrl
# pointed at the simulator (whose model is "sim-model").
#
# The records (JSON lines) are kept in DEMO_RECORDS. When morvane-report was
# built, standard output shows the run through it (live progress, then a
# summary) and demo-report.html is written beside the records; otherwise it
# shows the records themselves as they arrive. The demo's own notes go to
# standard error as "[demo] " lines.
#
# Environment:
#   DEMO_BUILD_DIR=DIR   build directory (default: build)
#   DEMO_SKIP_SETUP=1    skip installing and building; use the programs in DEMO_BUILD_DIR
#   DEMO_FAST=1          a lighter engine load so the run takes seconds, not minutes
#   DEMO_RECORDS=FILE    where to keep the records (default: DIR/demo-records.jsonl);
#                        the run's standard error goes to FILE.stderr beside them,
#                        its figures to FILE.figures
set -euo pipefail
sweep_demo=0
rate_demo=0
sessions_demo=0
if [ "${1:-}" = --sweep ]; then
  sweep_demo=1
  shift
elif [ "${1:-}" = --rate ]; then
  rate_demo=1
  shift
elif [ "${1:-}" = --sessions ]; then
  sessions_demo=1
  shift
fi
job_arg=
if [ $# -ge 1 ]; then
  job_arg=$(realpath -- "$1")
  [ -f "$job_arg" ] || { echo "[demo] no job file $1" >&2; exit 1; }
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${DEMO_BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac

note() { echo "[demo] $*" >&2; }

if [ "${DEMO_SKIP_SETUP:-0}" != 1 ]; then
  note "installing missing packages (build and run only; scripts/test.sh adds the test tools)"
  bash scripts/install-deps.sh build >&2
  note "building into $build"
  # Only the programs are built, so the tests and micro-benchmarks (and the
  # packages they need) stay out of the first run.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF -DMORVANE_BENCHMARKS=OFF >&2
  targets=(morvane-bench morvane-engine-sim)
  # The report renderer is optional: build it when this tree has it.
  if [ -f tools/report/CMakeLists.txt ]; then
    targets+=(morvane-report)
  fi
  if [ "$sweep_demo" = 1 ]; then
    targets+=(morvane-report morvane-sweep)
  fi
  cmake --build "$build" --target "${targets[@]}" >&2
fi
if [ "$sweep_demo" = 1 ]; then
  DEMO_BUILD_DIR=$build exec bash scripts/demo_sweep.sh
fi

bench=$build/morvane-bench
sim=$build/tools/morvane-engine-sim
for program in "$bench" "$sim"; do
  if [ ! -x "$program" ]; then
    note "$program is missing: build first, or run without DEMO_SKIP_SETUP"
    exit 1
  fi
done

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The load model of a small GPU: every running sequence slows the others'
# first token and token gaps a little, at most 24 sequences fit in the KV
# cache (768 blocks of 16 tokens = 24 balanced requests of 512 tokens) and the
# rest queue. Throughput therefore levels off near 24 streams while queueing
# breaks the 1000 ms TTFT objective between 32 and 64, so the serving run
# shows the ladder, its plateau, the bisection, the repeats and the capacity.
# The warm-up and probe requests (32 tokens) are slow, like an engine's first
# requests, which keeps the harness's point sizes near their minimum.
max_parallel=64
sim_args=(--host 127.0.0.1 --port 0 --model sim-model --threads 1
  --ttft-ms 40 --ttft-per-seq-ms 8 --itl-ms 1 --itl-per-seq-ms 0.1
  --capacity 24 --num-gpu-blocks 768 --block-size 16 --max-model-len 4096
  --probe-ttft-ms 1000 --probe-itl-ms 100)
if [ "${DEMO_FAST:-0}" = 1 ]; then
  # Same shape, no waiting: a short ladder on an engine that answers at once.
  max_parallel=8
  sim_args=(--host 127.0.0.1 --port 0 --model sim-model --threads 1 --fast
    --capacity 4 --num-gpu-blocks 128 --block-size 16 --max-model-len 2048)
fi
if [ "$sessions_demo" = 1 ]; then
  # Conversations resend their history, so cached prefixes skip prefill time:
  # later turns start sooner than they would on an engine without the cache.
  sim_args+=(--prefix-cache on --prefill-ms-per-ktok 40)
fi

# Created here so the port search never reads before the background shell has.
: >"$work/sim.out"
"$sim" "${sim_args[@]}" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^port \([0-9][0-9]*\)$/\1/p' "$work/sim.out" | head -n 1)
  [ -n "$port" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    note "the engine simulator did not start:"
    cat "$work/sim.err" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$port" ]; then
  note "the engine simulator printed no port"
  exit 1
fi
note "engine simulator (pid $sim_pid) listening on 127.0.0.1:$port"

if [ -n "$job_arg" ]; then
  # A job file of the caller's (say one of examples/), aimed at the simulator.
  python3 - "$job_arg" "$port" >"$work/job.json" <<'EOF'
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    job = json.load(f)
job["baseUrl"] = "http://127.0.0.1:" + sys.argv[2]
print(json.dumps(job, indent=2))
EOF
else
  load_member=
  if [ "$rate_demo" = 1 ]; then
    # Requests offered at a rate, Poisson arrivals, each timed from its
    # scheduled instant. The simulator runs 24 streams at once and queues
    # the rest, so its queue (and TTFT) breaks the objective among the
    # higher rates.
    rates='[4, 8, 16, 32]'
    point_s=15
    if [ "${DEMO_FAST:-0}" = 1 ]; then
      rates='[20, 40, 80]'
      point_s=5
    fi
    load_member=",
  \"load\": {\"arrival\": \"poisson\", \"rates\": $rates, \"pointS\": $point_s}"
  fi
  objective=serving
  workload_member=
  if [ "$sessions_demo" = 1 ]; then
    # A dozen short conversations per point over two shared system prompts;
    # concurrency counts conversations in progress.
    objective=throughput
    max_parallel=4
    workload_member=",
  \"workload\": {\"kind\": \"sessions\", \"sessions\": 12, \"turns\": [2, 4], \"systemPrompts\": 2}"
  fi
  cat >"$work/job.json" <<EOF
{
  "baseUrl": "http://127.0.0.1:$port",
  "model": "sim-model",
  "profile": "balanced",
  "objective": "$objective",
  "maxParallel": $max_parallel,
  "suite": "bench-v2"$load_member$workload_member
}
EOF
fi
note "job file:"
cat "$work/job.json" >&2

records=${DEMO_RECORDS:-$build/demo-records.jsonl}
report=$build/morvane-report
page=$(dirname "$records")/demo-report.html
note "running: morvane-bench --job job.json --corpus-dir prompt-corpus/bench-v2"
started=$SECONDS
set +e
if [ -x "$report" ]; then
  # The report follows the run live and prints its summary at the end, with
  # the run's "[bench] " lines, which are also kept beside the records.
  # Its figures (the engine's view, failures, caveats) go to a file of their
  # own, which the report reads once the run has ended.
  "$bench" --job "$work/job.json" --corpus-dir "$root/prompt-corpus/bench-v2" \
    --figures "$records.figures" 2> >(tee "$records.stderr" >&2) |
    tee "$records" | "$report" --html "$page" --stderr "$records.stderr" \
      --figures "$records.figures"
  statuses=("${PIPESTATUS[@]}")
  status=${statuses[0]}
  report_status=${statuses[2]}
else
  "$bench" --job "$work/job.json" --corpus-dir "$root/prompt-corpus/bench-v2" | tee "$records"
  status=${PIPESTATUS[0]}
  report_status=0
fi
set -e
note "benchmark finished with status $status after $((SECONDS - started)) s"
note "records: $records"
if [ "$sessions_demo" = 1 ]; then
  # Each point's share of prompt tokens served from the prefix cache, and
  # what it did to the time to first token of later turns.
  python3 - "$records" <<'EOF' >&2 || true
import json
import sys


def ms(x):
    return "-" if x is None else "%.1f ms" % x


with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        try:
            record = json.loads(line)
        except ValueError:
            continue
        if not isinstance(record, dict) or record.get("event") != "point":
            continue
        s = record.get("summary", {})
        share = s.get("cached_prompt_share")
        hit = "-" if share is None else "%.1f %%" % (share * 100)
        print("[demo] point c=%s: prefix cache hit share %s, TTFT p50 first turns %s, later turns %s"
              % (record.get("concurrency"), hit, ms(s.get("ttft_first_turn_p50_ms")),
                 ms(s.get("ttft_later_turns_p50_ms"))))
EOF
fi
if [ -x "$report" ]; then
  if [ "$report_status" = 0 ]; then
    note "report page: $page"
  else
    note "morvane-report failed with status $report_status"
  fi
fi
exit "$status"
