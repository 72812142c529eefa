#!/bin/bash
# The studio's cost for a monitor, a monitor with a still logo, and a monitor with the
# logo and a window, against ffmpeg x11grab with its overlay filter pushing the same
# scene (bench_studio_live's SceneCostAgainstFfmpegOverlay). A test pattern plays full
# screen and a second player of 480x270 in the screen's bottom right corner is the
# window; both start once the studio is up and run outside its process tree.
#   bench/studio_scene_bench.sh <build dir>
# QUILLON_BENCH_SECONDS (default 20) and QUILLON_BENCH_ROUNDS (default 3) pass through.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
HERE=$(cd "$(dirname "$0")/.." && pwd)
export QUILLON_SOURCE_DIR="$HERE" QUILLON_BINARY_DIR="$BUILD"
exec python3 "$HERE/tests/peers/with_peers.py" --peers=xvfb,pulse,nginx,standin -- bash -c '
set -euo pipefail
export QUILLON_BENCH_READY=$(mktemp -u /tmp/studio_scene_ready.XXXXXX)
play() { # waits for the studio, then plays: delay, ffplay options
    local delay=$1
    shift
    for _ in $(seq 240); do [ -e "$QUILLON_BENCH_READY" ] && break; sleep 0.5; done
    sleep "$delay"
    exec ffplay -loglevel quiet -an -noborder "$@"
}
play 0 -left 0 -top 0 -f lavfi -i testsrc2=size=1920x1080:rate=30 &
screen=$!
play 1 -left 1400 -top 780 -window_title "Bench Window" -f lavfi -i testsrc=size=480x270:rate=30 &
window=$!
trap "kill $screen $window 2>/dev/null; rm -f \"$QUILLON_BENCH_READY\"" EXIT
"'"$BUILD"'/bin/bench_studio_live" --gtest_filter=StudioLiveBench.SceneCostAgainstFfmpegOverlay
'
