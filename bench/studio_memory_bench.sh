#!/bin/bash
# The whole studio tree's PSS (bench_studio_memory) of two builds in interleaved rounds:
# idle, live at 720p, stopped and over go-live/stop cycles, then live at 1080p.
#   bench/studio_memory_bench.sh <before build dir> <after build dir>
# QUILLON_BENCH_ROUNDS (default 3) rounds of each; QUILLON_BENCH_CYCLES (default 10).
# Each run starts its own peers (Xvfb, pulseaudio, nginx-rtmp, the stand-in services).
set -euo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)
ROUNDS=${QUILLON_BENCH_ROUNDS:-3}
CYCLES=${QUILLON_BENCH_CYCLES:-10}
OUT=$(mktemp -d /tmp/studio_memory.XXXXXX)
sides=(before after)
builds=("$(cd "$1" && pwd)" "$(cd "$2" && pwd)")
for round in $(seq "$ROUNDS"); do
    for i in 0 1; do
        for height in 720 1080; do
            cycles=$CYCLES
            [ "$height" = 1080 ] && cycles=0
            log="$OUT/${sides[$i]}-$round-$height.log"
            QUILLON_SOURCE_DIR="$HERE" QUILLON_BINARY_DIR="${builds[$i]}" QUILLON_BENCH_HEIGHT=$height \
                QUILLON_BENCH_CYCLES=$cycles \
                python3 "$HERE/tests/peers/with_peers.py" --peers=xvfb,pulse,nginx,standin -- \
                "${builds[$i]}/bin/bench_studio_memory" >"$log" 2>&1 || echo "run failed: $log"
            grep '^memory' "$log" | sed "s/^/side=${sides[$i]} round=$round /"
        done
    done
done | tee "$OUT/all.txt"
# Means per side and phase of the tree's PSS, and the growth per cycle (a line through
# the cycles' figures, least squares)
python3 - "$OUT/all.txt" <<'PY'
import re, sys, collections
tree = collections.defaultdict(list)
rss = collections.defaultdict(list)
cycles = collections.defaultdict(list)
for line in open(sys.argv[1]):
    m = re.match(r'side=(\w+) round=(\d+) memory height=(\d+) phase=(\S+) tree_pss_mb=([\d.]+)', line)
    if not m:
        continue
    side, rnd, height, phase, mb = m.group(1), int(m.group(2)), m.group(3), m.group(4), float(m.group(5))
    tree[(side, height, phase)].append(mb)
    r = re.search(r'tree_rss_sum_mb=([\d.]+)', line)
    if r:
        rss[(side, height, phase)].append(float(r.group(1)))
    if phase.startswith('cycle='):
        cycles[(side, rnd)].append((int(phase[6:]), mb))
def mean(v): return sum(v) / len(v) if v else 0.0
for height, phase in [('720', 'idle'), ('720', 'live'), ('720', 'stopped'), ('1080', 'idle'), ('1080', 'live')]:
    b, a = mean(tree[('before', height, phase)]), mean(tree[('after', height, phase)])
    rb, ra = mean(rss[('before', height, phase)]), mean(rss[('after', height, phase)])
    print(f"memory_mean height={height} phase={phase} before_tree_pss_mb={b:.1f} after_tree_pss_mb={a:.1f} "
          f"after_over_before={a / b if b else 0:.3f} before_rss_sum_mb={rb:.1f} after_rss_sum_mb={ra:.1f} "
          f"rounds={len(tree[('before', height, phase)])}")
for side in ('before', 'after'):
    slopes = []
    for (s, rnd), pts in cycles.items():
        if s != side or len(pts) < 2:
            continue
        n = len(pts); mx = sum(x for x, _ in pts) / n; my = sum(y for _, y in pts) / n
        slopes.append(sum((x - mx) * (y - my) for x, y in pts) / sum((x - mx) ** 2 for x, _ in pts))
    print(f"memory_cycles side={side} mb_per_cycle={mean(slopes):.2f} rounds={len(slopes)} "
          f"each={' '.join(f'{s:.2f}' for s in slopes)}")
PY
echo "logs in $OUT"
