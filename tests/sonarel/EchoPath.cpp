// An echo path of the tests' own: what a source captures (a sink's monitor: what the
// speaker plays) is played into a sink (a null sink whose monitor is the microphone),
// at a gain and later by a delay counted in samples, as a room brings the speaker's
// sound back to the microphone.
//
//     quillon_echo_path SOURCE SINK GAIN
//
// Reads the delay in ms from stdin, one number a line (0 at the start); prints "ready"
// once both streams run. Beyond the delay asked, the path adds only what the server
// holds in its two streams: the capture is read as it comes (what piles up in it, as
// in the first block a null sink renders, is dropped) and the playback holds 10 ms.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlock = 240;              // 5 ms
constexpr pa_usec_t kMostPiledUpUs = 30000;   // capture waiting beyond this is dropped

std::atomic<int> g_delayMs{0};

pa_simple *open(pa_stream_direction_t direction, const char *device, uint32_t bufferFrames)
{
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = kBlock * sizeof(float);
    attr.tlength = bufferFrames * sizeof(float);
    attr.fragsize = bufferFrames * sizeof(float);
    int error = 0;
    pa_simple *s = pa_simple_new(nullptr, "quillon echo path", direction, device,
                                 direction == PA_STREAM_RECORD ? "speaker" : "echo", &spec,
                                 nullptr, &attr, &error);
    if (!s)
        fprintf(stderr, "echo path: %s: %s\n", device, pa_strerror(error));
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s SOURCE SINK GAIN\n", argv[0]);
        return 2;
    }
    const float gain = std::stof(argv[3]);
    pa_simple *record = open(PA_STREAM_RECORD, argv[1], kBlock);
    pa_simple *play = open(PA_STREAM_PLAYBACK, argv[2], kBlock * 2);
    if (!record || !play)
        return 1;
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line))
            if (!line.empty())
                g_delayMs = std::max(0, std::stoi(line));
        std::exit(0); // the test ended
    }).detach();
    printf("ready\n");
    fflush(stdout);

    std::vector<float> block(kBlock);
    std::deque<float> line; // what is on its way, the delay's worth and this block
    int error = 0;
    for (;;) {
        if (pa_simple_read(record, block.data(), block.size() * sizeof(float), &error) < 0)
            break;
        if (pa_simple_get_latency(record, &error) > kMostPiledUpUs)
            continue;
        const size_t delay = size_t(g_delayMs.load()) * kRate / 1000;
        for (float v : block)
            line.push_back(gain * v);
        // a shorter delay drops what it no longer holds; a longer one plays silence
        // until the line holds it
        while (line.size() > delay + kBlock)
            line.pop_front();
        std::vector<float> out(kBlock, 0.0f);
        if (line.size() == delay + kBlock)
            for (float &v : out) {
                v = line.front();
                line.pop_front();
            }
        if (pa_simple_write(play, out.data(), out.size() * sizeof(float), &error) < 0)
            break;
    }
    fprintf(stderr, "echo path: %s\n", pa_strerror(error));
    return 1;
}
