#!/bin/bash
# Sound and picture in step over a long show with stalls (bench_sound_sync) beside a
# CPU hog: one busy loop on every core but two, outside the studio's process tree.
#   bench/sound_sync_bench.sh <build dir>
# QUILLON_BENCH_SECONDS (default 600), QUILLON_BENCH_STALL_EVERY, QUILLON_BENCH_STALL_MS
# and QUILLON_BENCH_OUT pass through; QUILLON_BENCH_HOGS sets the busy loops.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
HERE=$(cd "$(dirname "$0")/.." && pwd)
HOGS=${QUILLON_BENCH_HOGS:-$(( $(nproc) > 2 ? $(nproc) - 2 : 1 ))}
hogs=()
for _ in $(seq "$HOGS"); do
    sh -c 'while :; do :; done' &
    hogs+=($!)
done
trap 'kill "${hogs[@]}" 2>/dev/null' EXIT
echo "[bench] $HOGS busy loops on $(nproc) cores"
export QUILLON_SOURCE_DIR="$HERE" QUILLON_BINARY_DIR="$BUILD"
python3 "$HERE/tests/peers/with_peers.py" --peers=xvfb,pulse,nginx,standin -- "$BUILD/bin/bench_sound_sync"
