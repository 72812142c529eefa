#!/bin/bash
# The studio's own cost against ffmpeg x11grab (bench_studio_live) over a moving
# screen: a test pattern played full screen by ffplay, started once the studio is up
# so that it covers the studio as a game or a film would. ffplay runs outside the
# studio's process tree and costs both sides the same.
#   bench/studio_cost_bench.sh <build dir>
# QUILLON_BENCH_SECONDS (default 20) and QUILLON_BENCH_ROUNDS (default 3) pass through.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
HERE=$(cd "$(dirname "$0")/.." && pwd)
export QUILLON_SOURCE_DIR="$HERE" QUILLON_BINARY_DIR="$BUILD"
exec python3 "$HERE/tests/peers/with_peers.py" --peers=xvfb,pulse,nginx,standin -- bash -c '
set -euo pipefail
export QUILLON_BENCH_READY=$(mktemp -u /tmp/studio_cost_ready.XXXXXX)
(
    for _ in $(seq 240); do [ -e "$QUILLON_BENCH_READY" ] && break; sleep 0.5; done
    exec ffplay -loglevel quiet -an -noborder -left 0 -top 0 -f lavfi -i testsrc2=size=1920x1080:rate=30
) &
player=$!
trap "kill $player 2>/dev/null; rm -f \"$QUILLON_BENCH_READY\"" EXIT
"'"$BUILD"'/bin/bench_studio_live" --gtest_filter=StudioLiveBench.StudioCostAgainstFfmpegX11grab
'
