#!/bin/bash
# The studio's own cost against ffmpeg x11grab (bench_studio_live) over a moving
# screen: a test pattern played full screen by ffplay, started once the studio is up
# so that it covers the studio as a game or a film would. ffplay runs outside the
# studio's process tree and costs both sides the same.
#   bench/studio_cost_bench.sh <build dir>          one monitor, the paths side by side
#   bench/studio_cost_bench.sh <build dir> scenes   a monitor, + a still logo, + a window
#     (a second 480x270 player at the screen's bottom right), against ffmpeg's overlay
#     and a beauty camera (a virtual one) over the monitor; QUILLON_BENCH_SCENES=124
#     picks scenes by number
# QUILLON_BENCH_SECONDS (default 20) and QUILLON_BENCH_ROUNDS (default 3) pass through.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
HERE=$(cd "$(dirname "$0")/.." && pwd)
export QUILLON_SOURCE_DIR="$HERE" QUILLON_BINARY_DIR="$BUILD"
if [ "${2:-}" = scenes ]; then
    export QUILLON_BENCH_TEST=StudioLiveBench.SceneCostAgainstFfmpegOverlay QUILLON_BENCH_WINDOW=1
else
    export QUILLON_BENCH_TEST=StudioLiveBench.StudioCostAgainstFfmpegX11grab QUILLON_BENCH_WINDOW=0
fi
exec python3 "$HERE/tests/peers/with_peers.py" --peers=xvfb,pulse,nginx,standin -- bash -c '
set -euo pipefail
export QUILLON_BENCH_READY=$(mktemp -u /tmp/studio_cost_ready.XXXXXX)
play() { # waits for the studio, then plays: delay, ffplay options
    local delay=$1
    shift
    for _ in $(seq 240); do [ -e "$QUILLON_BENCH_READY" ] && break; sleep 0.5; done
    sleep "$delay"
    exec ffplay -loglevel quiet -an -noborder "$@"
}
play 0 -left 0 -top 0 -f lavfi -i testsrc2=size=1920x1080:rate=30 &
players=$!
if [ "$QUILLON_BENCH_WINDOW" = 1 ]; then
    play 1 -left 1400 -top 780 -window_title "Bench Window" -f lavfi -i testsrc=size=480x270:rate=30 &
    players="$players $!"
fi
trap "kill $players 2>/dev/null; rm -f \"$QUILLON_BENCH_READY\"" EXIT
"'"$BUILD"'/bin/bench_studio_live" --gtest_filter="$QUILLON_BENCH_TEST"
'
