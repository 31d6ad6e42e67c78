#!/usr/bin/env bash
# The sweep demo (scripts/demo.sh --sweep): three recipes of the bundled
# engine simulator benchmarked by morvane-sweep, one after another, each on an
# engine the sweep starts and stops. The second recipe streams tokens five
# times slower than the first, cannot beat it, and is pruned after its first
# point; the third beats the first. Prints the status table and the
# leaderboard from the store.
#
# scripts/demo.sh --sweep installs and builds what is missing, then runs this
# with DEMO_BUILD_DIR set. The sweep file, its store and the engines' logs are
# kept in DIR/demo-sweep.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${DEMO_BUILD_DIR:-$root/build}

note() { echo "[demo] $*" >&2; }

for program in "$build/morvane-sweep" "$build/morvane-bench" "$build/tools/morvane-engine-sim" \
  "$build/morvane-report"; do
  if [ ! -x "$program" ]; then
    note "$program is missing: run scripts/demo.sh --sweep"
    exit 1
  fi
done

work=$build/demo-sweep
rm -rf "$work"
mkdir -p "$work"
# Interactive objective: each recipe climbs c = 1 and the top, and is ranked
# by its median token gap (lower is better); a recipe whose first point
# already misses the best gap so far by more than the margin stops there.
cat >"$work/sim-flags.json" <<EOF
{"name": "sim-flags",
 "engine": {"command": ["$build/tools/morvane-engine-sim", "--port", "{port}", "--model", "{model}",
                        "--itl-ms", "{itl_ms}", "--ttft-ms", "5", "--tokens-per-event", "8"],
            "readyTimeoutS": 30, "stopGraceS": 5},
 "job": {"model": "sim-model", "profile": "balanced", "objective": "interactive", "maxParallel": 8,
         "corpusDir": "$root/prompt-corpus/bench-v2"},
 "matrix": {"itl_ms": [1.2, 6, 1]},
 "pruning": {"margin": 0.1},
 "runner": {"kind": "local"}}
EOF
note "sweep file: $work/sim-flags.json"
cat "$work/sim-flags.json" >&2
started=$SECONDS
set +e
"$build/morvane-sweep" run "$work/sim-flags.json"
status=$?
set -e
note "sweep finished with status $status after $((SECONDS - started)) s"
"$build/morvane-sweep" status "$work/sim-flags.json"
echo
"$build/morvane-report" --store "$work/sim-flags.db" --html "$work/leaderboard.html"
note "store: $work/sim-flags.db (sqlite3 $work/sim-flags.db 'select * from runs')"
note "leaderboard page: $work/leaderboard.html"
exit "$status"
