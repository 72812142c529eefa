#!/bin/bash
# Sound and picture in step over a long show with stalls (bench_sound_sync) beside a
# CPU hog: one busy loop on every core but two, outside the studio's process tree.
#   bench/sound_sync_bench.sh <build dir>
# QUILLON_BENCH_SECONDS (default 600), QUILLON_BENCH_STALL_EVERY, QUILLON_BENCH_STALL_MS
# and QUILLON_BENCH_OUT pass through; QUILLON_BENCH_HOGS sets the busy loops;
# QUILLON_BENCH_CPUS (a taskset list, e.g. 7-14) keeps the bench, its peers and its
# loops on those cores, the loops on all of them but two, so a shared machine keeps
# the rest.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
HERE=$(cd "$(dirname "$0")/.." && pwd)
pin=()
[ -n "${QUILLON_BENCH_CPUS:-}" ] && pin=(taskset -c "$QUILLON_BENCH_CPUS")
CORES=$("${pin[@]}" nproc)
HOGS=${QUILLON_BENCH_HOGS:-$(( CORES > 2 ? CORES - 2 : 1 ))}
hogs=()
for _ in $(seq "$HOGS"); do
    "${pin[@]}" sh -c 'while :; do :; done' &
    hogs+=($!)
done
trap 'kill "${hogs[@]}" 2>/dev/null' EXIT
echo "[bench] $HOGS busy loops on $CORES cores${QUILLON_BENCH_CPUS:+ ($QUILLON_BENCH_CPUS)}, sound server ${QUILLON_SOUND_SERVER:-pulseaudio}"
export QUILLON_SOURCE_DIR="$HERE" QUILLON_BINARY_DIR="$BUILD"
"${pin[@]}" python3 "$HERE/tests/peers/with_peers.py" --peers=xvfb,pulse,nginx,standin -- "$BUILD/bin/bench_sound_sync"
