#!/bin/bash
# Where the studio's CPU goes: one round of bench/studio_cost_bench.sh, with perf
# sampling the studio's whole process tree (its web render processes too) for ten
# seconds of the preview-only phase and ten seconds of the live phase. Prints the
# shares by process and library, then the hottest symbols, of each phase.
#   bench/studio_profile.sh <build dir> [output dir]
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
OUT=$(mkdir -p "${2:-/tmp/studio_profile}" && cd "${2:-/tmp/studio_profile}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)

# the process and its descendants, comma separated
tree() {
    local pids=$1 next=$1
    while [ -n "$next" ]; do
        next=$(for p in ${next//,/ }; do pgrep -P "$p" || true; done | paste -sd, -)
        [ -n "$next" ] && pids="$pids,$next"
    done
    echo "$pids"
}

sample() { # phase, seconds to wait before
    sleep "$2"
    local studio pids
    studio=$(pgrep -n -f "$BUILD/bin/bench_studio_live") || return 0
    pids=$(tree "$studio")
    ps -o pid=,comm= -p "$pids" > "$OUT/$1.processes" || true
    perf record -q -F 499 -p "$pids" -o "$OUT/$1.data" -- sleep 10 >/dev/null 2>&1 || true
}

rm -f "$OUT"/*.data
QUILLON_BENCH_ROUNDS=1 QUILLON_BENCH_SECONDS=20 "$HERE/studio_cost_bench.sh" "$BUILD" > "$OUT/bench.txt" 2>&1 &
bench=$!
# the studio is up once its start-up log names the renderer; the preview phase then
# runs from about 7 s after the moving screen starts, the live one from about 32 s
for _ in $(seq 240); do
    pgrep -f "$BUILD/bin/bench_studio_live" >/dev/null && [ -n "$(ls /tmp/studio_cost_ready.* 2>/dev/null)" ] && break
    sleep 0.5
done
sample preview 8
sample live 14
wait "$bench" || true
grep -E "^(round|studio_)" "$OUT/bench.txt" || tail -20 "$OUT/bench.txt"
for phase in preview live; do
    [ -f "$OUT/$phase.data" ] || continue
    echo "== $phase: processes sampled: $(awk '{print $2}' "$OUT/$phase.processes" | sort | uniq -c | xargs)"
    echo "== $phase: shares by process and library"
    perf report -q -i "$OUT/$phase.data" --sort comm,dso --percent-limit 1 --stdio 2>/dev/null | head -30
    echo "== $phase: hottest symbols"
    perf report -q -i "$OUT/$phase.data" --sort comm,dso,sym --percent-limit 0.7 --stdio 2>/dev/null | head -45
done
