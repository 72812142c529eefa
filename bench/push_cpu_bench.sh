#!/bin/bash
# Push CPU cost: corepush at 1920x1080 30 fps for 30 s against the ffmpeg program
# pushing the very same frames (corepush --raw-frames through a pipe; only ffmpeg's own
# CPU counts) and a tone with the same encoder settings to the same nginx-rtmp,
# both with the x264 thread count pinned. Prints CPU seconds of each and the ratio
# (target <= 1.10), then the frames skipped by the video output over a 60 s push
# (target 0).
#   bench/push_cpu_bench.sh <build dir>
set -euo pipefail
BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")/.." && pwd)
exec python3 "$HERE/tests/peers/with_peers.py" --peers=nginx -- bash -c '
set -euo pipefail
BIN='"$BUILD"'/bin
cpu() { # prints user+system CPU seconds of the command
    /usr/bin/time -f "%U %S" -o /tmp/push_bench_time.$$ "$@" > /tmp/push_bench_out.$$ 2>&1 || true
    awk "{print \$1 + \$2}" /tmp/push_bench_time.$$
}
ours=$(cpu "$BIN/corepush" --url "$QUILLON_RTMP_URL/bench1" --size 1920x1080 --fps 30 \
    --seconds 30 --bitrate 3000 --no-abr --video-settings "threads=4")
fifo=/tmp/push_bench_frames.$$
mkfifo "$fifo"
"$BIN/corepush" --raw-frames --size 1920x1080 --fps 30 --seconds 30 > "$fifo" &
ref=$(cpu ffmpeg -v error -f rawvideo -pix_fmt nv12 -s 1920x1080 -r 30 -i "$fifo" \
    -re -f lavfi -i "sine=frequency=1000:sample_rate=44100" -t 30 \
    -c:v libx264 -preset veryfast -tune zerolatency -profile:v main -threads 4 \
    -b:v 3000k -maxrate 3000k -minrate 3000k -bufsize 3000k -g 60 -bf 0 \
    -c:a aac -b:a 128k -ac 2 -f flv "$QUILLON_RTMP_URL/bench2")
wait
rm -f "$fifo"
echo "push_cpu corepush_s=$ours ffmpeg_s=$ref ratio=$(awk "BEGIN{printf \"%.3f\", $ours/$ref}")"
"$BIN/corepush" --url "$QUILLON_RTMP_URL/bench3" --size 1280x720 --fps 30 --seconds 61 \
    --no-abr > /tmp/push_bench_out.$$ 2>&1 || true
skipped=$(grep -o "skipped_total=[0-9]*" /tmp/push_bench_out.$$ | tail -1 | cut -d= -f2)
echo "push_skipped_frames_60s=${skipped:-unknown}"
rm -f /tmp/push_bench_time.$$ /tmp/push_bench_out.$$
'
