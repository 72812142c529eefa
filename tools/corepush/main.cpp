// corepush --url URL [--size WxH] [--fps N] [--seconds S] [--bitrate KBPS]
//          [--video-encoder NAME] [--audio-encoder NAME] [--video-settings TEXT]
//          [--no-abr] [--switch-url URL --switch-at S] [--ca-file PEM] [--setting KEY=VALUE]...
//          corepush --raw-frames [--size WxH] [--fps N] [--seconds S]
// Feeds a moving NV12 pattern (frame counter drawn in, a white flash of a tenth of a
// second at the start of every second) and a tone (a loud beep with every flash) through
// the push output in the main window's order, prints the core's log lines and the "[PushSummary]" line.
// Exit 0 when the push ran and ended cleanly, 1 when it did not, 2 on bad arguments.
// --raw-frames writes the same pattern as raw NV12 to standard output at the frame
// rate and pushes nothing, so a reference encoder can be fed the very same pictures.
#include "core/AudioSourceInfo.h"
#include "core/CAudioIOManager.h"
#include "core/NotifyBridge.h"
#include "core/ffmpeg_output.h"
#include "core/video_output.h"

#include "platform/utility/PerfCounter.h"
#include "platform/utility/TlsTrust.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <util/base.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Feeds a generated picture and tone through the push output from start to teardown and judges the
// run by its log. One thread draws frames into the video output and another hands sound blocks to
// the audio engine, both paced from the same start time, while the main thread runs the event loop
// until a timer ends it. printHandler picks the summary and the end of the teardown out of the log
// and keeps them in g_watch, which main waits on before it chooses the exit code. The raw mode
// uses the same drawing code but creates neither engine nor push.
struct LogWatch
{
    std::mutex mutex;
    std::condition_variable cond;
    bool destroyed = false;
    bool summary = false;
    bool summaryClean = false;
};
// Shared by the threads that log and by main, under its mutex. The flags are not reset, so it
// serves one push per process.
LogWatch g_watch;

void printHandler(int level, const char *format, va_list args, void *)
{
    char line[8192];
    vsnprintf(line, sizeof(line), format, args);
    // The level limits only what is printed; the searches below also see more verbose lines.
    if (level <= LOG_INFO) {
        fprintf(stdout, "%s\n", line);
        fflush(stdout);
    }
    if (strstr(line, "[PushSummary]")) {
        std::lock_guard<std::mutex> lock(g_watch.mutex);
        g_watch.summary = true;
        unsigned long long bytes = 0;
        // The search text is 12 characters long, so the number starts at b + 12. Without the field
        // bytes stays 0 and the summary does not count as clean.
        const char *b = strstr(line, "total_bytes=");
        if (b)
            bytes = strtoull(b + 12, nullptr, 10);
        // A clean summary needs both some bytes sent and no last error. A later summary line
        // replaces this verdict. Nobody is notified here, as main waits for destroyed and reads
        // the summary afterwards.
        g_watch.summaryClean = bytes > 0 && strstr(line, "last_error=none") != nullptr;
    }
    // 26 is the length of the text, so only a line that begins with it matches.
    if (strncmp(line, "ffmpeg_output_destroy over", 26) == 0) {
        std::lock_guard<std::mutex> lock(g_watch.mutex);
        g_watch.destroyed = true;
        g_watch.cond.notify_all();
    }
}

// A 5x7 digit font, one byte per row, bit 4 leftmost.
const uint8_t kDigits[10][7] = {
    {14, 17, 19, 21, 25, 17, 14}, {4, 12, 4, 4, 4, 4, 14},   {14, 17, 1, 2, 4, 8, 31},
    {31, 2, 4, 2, 1, 17, 14},     {2, 6, 10, 18, 31, 2, 2},  {31, 16, 30, 1, 1, 17, 14},
    {6, 8, 16, 30, 17, 17, 14},   {31, 1, 2, 4, 8, 8, 8},    {14, 17, 17, 14, 17, 17, 14},
    {14, 17, 17, 15, 1, 2, 12},
};

// The flash lasts as long as the beep (a tenth of a second), so a picture the video
// output skips on a busy machine moves its start by one frame at most instead of taking
// it away.
bool isFlash(uint64_t index, int fps)
{
    // At 30 fps, 30 / 10 gives 3, so frames 0 to 2, 30 to 32 and so on are white. At 5 fps the
    // division gives 0 and the lower bound keeps one flash frame per second.
    return index % uint64_t(fps) < std::max<uint64_t>(1, uint64_t(fps) / 10);
}

// Draws straight into NV12 planes: full-height luma, then half-height chroma with interleaved
// pairs, so width and height must be even, which main checks. Rows are addressed through linesize
// because it may be larger than w.
void drawFrame(const video_frame &f, uint32_t w, uint32_t h, uint64_t index, bool flash)
{
    uint8_t *y = f.data[0];
    uint8_t *uv = f.data[1];
    if (flash) {
        for (uint32_t r = 0; r < h; ++r)
            memset(y + size_t(r) * f.linesize[0], 235, w);
        for (uint32_t r = 0; r < h / 2; ++r)
            memset(uv + size_t(r) * f.linesize[1], 128, w);
        return;
    }
    // The pattern moves 8 pixels to the left per frame. Cutting the product to 32 bits does no
    // harm, since only the low 7 bits of the sum are used.
    const uint32_t shift = uint32_t(index * 8);
    for (uint32_t r = 0; r < h; ++r) {
        uint8_t *row = y + size_t(r) * f.linesize[0];
        // The mask keeps luma between 16 and 143, darker than the bar at 200 and the digits at
        // 235.
        for (uint32_t c = 0; c < w; ++c)
            row[c] = uint8_t(16 + (((c + shift) ^ r) & 0x7f));
    }
    for (uint32_t r = 0; r < h / 2; ++r) {
        uint8_t *row = uv + size_t(r) * f.linesize[1];
        for (uint32_t c = 0; c < w / 2; ++c) {
            row[2 * c] = uint8_t(96 + ((c + index) & 63));
            row[2 * c + 1] = uint8_t(96 + ((r + index) & 63));
        }
    }
    // A moving bar and the frame counter in big digits.
    const uint32_t bar = uint32_t((index * 12) % (w > 32 ? w - 32 : 1));
    // At a width of 1280 the bar starts at index * 12 modulo 1248, so it is back at the left edge
    // on frame 104. For widths up to 32 it stays at 0 and is cut to w, which keeps it inside the
    // row.
    for (uint32_t r = 0; r < h; ++r)
        memset(y + size_t(r) * f.linesize[0] + bar, 200, std::min<uint32_t>(32, w));
    const std::string text = std::to_string(index);
    // A height of 720 gives scale 8 and digits of 40 by 56 pixels; below 270 lines the scale stays
    // at 2.
    const uint32_t scale = std::max<uint32_t>(2, h / 90);
    for (size_t d = 0; d < text.size(); ++d) {
        const uint8_t *glyph = kDigits[text[d] - '0'];
        for (uint32_t gy = 0; gy < 7; ++gy)
            for (uint32_t gx = 0; gx < 5; ++gx) {
                // Row value 14 is binary 01110, which lights the three middle columns. Unlit cells
                // are painted dark too, so the number stays readable over the moving pattern.
                const uint8_t v = (glyph[gy] >> (4 - gx)) & 1 ? 235 : 16;
                for (uint32_t sy = 0; sy < scale; ++sy) {
                    const uint32_t py = 8 + gy * scale + sy;
                    // A digit advances 6 cells, five for the glyph and one as a gap, which is 48
                    // pixels at scale 8.
                    const uint32_t px = 8 + uint32_t(d) * 6 * scale + gx * scale;
                    // Cells that do not fit are left out, so a long number on a small frame is cut
                    // off instead of running past the plane.
                    if (py < h && px + scale <= w)
                        memset(y + size_t(py) * f.linesize[0] + px, v, scale);
                }
            }
    }
}

int writeRawFrames(uint32_t w, uint32_t h, int fps, double seconds)
{
    // Both planes lie in one tightly packed buffer, so a single fwrite sends a whole frame:
    // 1280x720 takes 1382400 bytes.
    std::vector<uint8_t> buffer(size_t(w) * h * 3 / 2);
    video_frame frame{};
    frame.data[0] = buffer.data();
    frame.data[1] = buffer.data() + size_t(w) * h;
    frame.linesize[0] = frame.linesize[1] = w;
    // The fraction is dropped: 2.5 seconds at 25 fps gives 62 frames.
    const uint64_t frames = uint64_t(seconds * fps);
    const uint64_t t0 = PerfCounter::nanoSeconds();
    for (uint64_t i = 0; i < frames; ++i) {
        // Deadlines are counted from t0 and not from the last frame, so rounding and slow writes
        // do not add up. A late frame is still written, which keeps the frame count fixed.
        PerfCounter::sleepToNanoSeconds(t0 + i * 1000000000ULL / uint64_t(fps));
        drawFrame(frame, w, h, i, isFlash(i, fps));
        if (fwrite(buffer.data(), 1, buffer.size(), stdout) != buffer.size())
            return 1;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    base_set_log_handler(printHandler, nullptr);

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"url", "Push address.", "url"});
    parser.addOption({"size", "Frame size.", "WxH", "1280x720"});
    parser.addOption({"fps", "Frame rate.", "n", "30"});
    parser.addOption({"seconds", "Push duration.", "s", "10"});
    parser.addOption({"bitrate", "Video bitrate in kbps.", "kbps", "2500"});
    parser.addOption({"video-encoder", "Video encoder name.", "name", "h264_mf"});
    parser.addOption({"audio-encoder", "Audio encoder name.", "name"});
    parser.addOption({"video-settings", "Encoder options name=value ...", "text"});
    parser.addOption({"no-abr", "Turn the adaptive bitrate off."});
    parser.addOption({"switch-url", "Address handed over during the push.", "url"});
    parser.addOption({"switch-at", "Seconds into the push for --switch-url.", "s", "5"});
    parser.addOption({"ca-file", "An extra CA file the TLS links trust.", "file"});
    parser.addOption({"setting", "A push setting key=value, after the others (repeatable).", "key=value"});
    parser.addOption({"raw-frames", "Write the pattern as raw NV12 to standard output instead."});
    parser.process(app);
    const bool raw = parser.isSet("raw-frames");

    const QString url = parser.value("url");
    const QStringList size = parser.value("size").split('x');
    bool okW = false, okH = false, okF = false, okS = false, okB = false;
    const int width = size.size() == 2 ? size[0].toInt(&okW) : 0;
    const int height = size.size() == 2 ? size[1].toInt(&okH) : 0;
    const int fps = parser.value("fps").toInt(&okF);
    const double seconds = parser.value("seconds").toDouble(&okS);
    const int bitrate = parser.value("bitrate").toInt(&okB);
    // The test on width | height rejects the size if either is odd, as 1281x720 is. A URL is
    // needed only when frames are really pushed.
    if ((url.isEmpty() && !raw) || !okW || !okH || width < 16 || height < 16 || width > 7680
        || height > 4320 || (width | height) & 1 || !okF || fps < 1 || fps > 120 || !okS
        || seconds <= 0 || seconds > 3600 || !okB || bitrate < 1) {
        fprintf(stderr, "corepush: bad arguments (see --help)\n");
        return 2;
    }
    if (parser.isSet("ca-file") && !TlsTrust::setExtraCaFile(parser.value("ca-file"))) {
        fprintf(stderr, "corepush: no certificate in --ca-file\n");
        return 2;
    }
    if (raw)
        return writeRawFrames(uint32_t(width), uint32_t(height), fps, seconds);

    // There is no context object, so the lambda runs directly in whichever thread emits the
    // signal.
    QObject::connect(&NotifyBridge::instance(), &NotifyBridge::msgOccurred,
                     [](AvErrorEvent ev, const QString &msg) {
                         fprintf(stdout, "[Notice] level=%d code=%d msg=%s", int(ev.level), int(ev.code),
                                 qUtf8Printable(msg));
                         if (ev.reason != AvErrorEvent::Unknown)
                             fprintf(stdout, " reason=%d", ev.reason);
                         fputc('\n', stdout);
                         fflush(stdout);
                     });

    CAudioIOManager &engine = Singleton<CAudioIOManager>::GetInstance();
    AudioOutputInfo ainfo;
    ainfo.speakers = SpeakerLayout::Stereo;
    ainfo.format = AudioFormat::FloatPlanar;
    ainfo.samples_per_sec = 44100;
    engine.Open(ainfo);
    // Owned by main and used by the tone thread, so it is deleted only after that thread has ended
    // and the source is unloaded.
    auto *tone = new AudioSourceInfo;
    tone->name = QStringLiteral("corepush-tone");
    core::AudioSourceReady(tone, &engine);

    void *push = ffmpeg_output_create();
    if (!push) {
        fprintf(stderr, "corepush: ffmpeg_output_create failed\n");
        return 1;
    }
    AudioConvertInfo conv;
    conv.speakers = SpeakerLayout::Stereo;
    conv.format = AudioFormat::S16;
    conv.samples_per_sec = 44100;
    engine.OutputConnect(0, &conv, receive_audio, push);

    video_output_info vinfo{};
    vinfo.name = "corepush";
    vinfo.format = VIDEO_FORMAT_NV12;
    vinfo.fps_num = uint32_t(fps);
    vinfo.fps_den = 1;
    vinfo.width = uint32_t(width);
    vinfo.height = uint32_t(height);
    vinfo.cache_size = 16;
    video_output *video = nullptr;
    video_output_open(&video, &vinfo);
    ffmpeg_output_set_video_output(push, video);
    video_output_connect(video, nullptr, receive_video, push);

    auto set = [push](const char *key, const QString &value) {
        // The UTF-8 temporary lives only until this call returns.
        ffmpeg_output_set_setting(push, key, value.toUtf8().constData());
    };
    set("width", QString::number(width));
    set("height", QString::number(height));
    if (parser.isSet("video-settings"))
        set("video_settings", parser.value("video-settings"));
    set("video_bitrate", QString::number(bitrate));
    set("frame_rate", QString::number(fps));
    set("adaptive_bitrate", parser.isSet("no-abr") ? "0" : "1");
    set("format", "NV12");
    set("url", url);
    set("video_encoder", parser.value("video-encoder"));
    if (parser.isSet("audio-encoder"))
        set("audio_encoder", parser.value("audio-encoder"));
    // Only the first '=' splits the pair, so "a=b=c" sets a to "b=c", and a pair without '=' sets
    // an empty value.
    for (const QString &pair : parser.values("setting"))
        set(pair.section('=', 0, 0).toUtf8().constData(), pair.section('=', 1));
    ffmpeg_output_start(push);

    // One clock for both: flashes and beeps fall on the same whole seconds from t0.
    const uint64_t t0 = PerfCounter::nanoSeconds() + 300000000ULL;
    std::atomic_bool exiting{false};
    std::atomic_bool everActive{false};

    std::thread producer([&] {
        uint64_t next = t0;
        for (uint64_t i = 0; !exiting; ++i) {
            next = t0 + i * 1000000000ULL / uint64_t(fps);
            PerfCounter::sleepToNanoSeconds(next);
            // The index goes on counting while the push is inactive, so the drawn number and the
            // flashes stay tied to t0. A push that becomes active after 2 seconds at 30 fps starts
            // near frame 60.
            if (!video || !ffmpeg_output_active(push))
                continue;
            everActive = true;
            // The pattern is drawn at the requested size, so frames are skipped while the output
            // reports another one; drawing then could overrun its planes.
            const video_output_info *vi = video_output_get_info(video);
            if (int(vi->width) != width || int(vi->height) != height)
                continue;
            video_frame frame{};
            // The timestamp is the planned time in milliseconds, so a late wake-up does not shift
            // it. When no frame can be locked there is nothing to unlock, and this picture is
            // dropped.
            if (!video_output_lock_frame(video, &frame, 1, next / 1000000))
                continue;
            drawFrame(frame, uint32_t(width), uint32_t(height), i, isFlash(i, fps));
            video_output_unlock_frame(video);
        }
    });

    std::thread toneThread([&] {
        // 441 samples at 44100 Hz make blocks of exactly 10 ms.
        constexpr uint32_t kRate = 44100, kBlock = 441;
        std::vector<int16_t> pcm(kBlock * 2);
        for (uint64_t n = 0; !exiting; n += kBlock) {
            const uint64_t ts = t0 + n * 1000000000ULL / kRate;
            // Like a capture device: a block is handed over once its last sample is in.
            PerfCounter::sleepToNanoSeconds(ts + uint64_t(kBlock) * 1000000000ULL / kRate);
            for (uint32_t k = 0; k < kBlock; ++k) {
                const uint64_t s = n + k;
                // The first 4410 samples of a second are loud, ten blocks, the same tenth of a
                // second in which the picture flashes.
                const bool beep = s % kRate < kRate / 10;
                // Time comes from the running sample number, not the position in the block, so the
                // sine goes on without a jump from block to block.
                const double t = double(s) / kRate;
                const double v = beep ? 0.5 * std::sin(2 * M_PI * 1000 * t)
                                      : 0.03 * std::sin(2 * M_PI * 440 * t);
                // The beep peaks at about 16384 and the quiet tone at about 983, both well inside
                // 16 bits.
                pcm[2 * k] = pcm[2 * k + 1] = int16_t(std::lrint(v * 32767));
            }
            AudioSourceBlock block;
            // The block only points into pcm, which the next round overwrites.
            block.data[0] = reinterpret_cast<uint8_t *>(pcm.data());
            block.frames = kBlock;
            block.timestampNs = ts;
            block.speakers = SpeakerLayout::Stereo;
            block.format = AudioFormat::S16;
            block.samples_per_sec = kRate;
            core::AudioSourceOutputData(tone, &engine, block);
        }
    });

    if (parser.isSet("switch-url")) {
        const QByteArray next = parser.value("switch-url").toUtf8();
        // The lambda holds its own copy of the address bytes, because the local one is gone before
        // the timer fires.
        QTimer::singleShot(int(parser.value("switch-at").toDouble() * 1000), &app,
                           [push, next] { ffmpeg_output_push_url_change(push, next.constData()); });
    }
    QTimer::singleShot(int(seconds * 1000) + 200, &app, &QCoreApplication::quit);
    app.exec();

    // The main window's stop order: producer first, then audio, video, the push.
    exiting = true;
    // Once joined, the producer can no longer lock a frame or query the push while these are being
    // taken down.
    producer.join();
    engine.OutputDisconnect(0, receive_audio, push);
    video_output_disconnect(video, receive_video, push);
    const uint64_t stopAt = PerfCounter::nanoSeconds();
    ffmpeg_output_stop(push);
    fprintf(stdout, "corepush: stop returned after_ms=%llu\n",
            (unsigned long long)((PerfCounter::nanoSeconds() - stopAt) / 1000000));
    bool destroyed = false;
    {
        // The inner scope releases the mutex before the calls below. printHandler takes the same
        // mutex for the lines it looks for, so holding it longer could block a thread that logs
        // one.
        std::unique_lock<std::mutex> lock(g_watch.mutex);
        // The predicate covers a message that came before the wait began. After 30 seconds
        // destroyed stays false and the run is reported as failed instead of hanging.
        destroyed = g_watch.cond.wait_for(lock, std::chrono::seconds(30),
                                          [] { return g_watch.destroyed; });
    }
    fprintf(stdout, "corepush: teardown_ms=%llu\n",
            (unsigned long long)((PerfCounter::nanoSeconds() - stopAt) / 1000000));
    // This thread still uses tone and the engine after the push has stopped, so it must end before
    // the unload, the close and the delete.
    toneThread.join();
    core::AudioSourceUnload(tone, &engine);
    engine.Close();
    delete tone;
    app.processEvents();

    std::lock_guard<std::mutex> lock(g_watch.mutex);
    // A run that never became active fails even if its teardown went well.
    const bool clean = destroyed && everActive && g_watch.summary && g_watch.summaryClean;
    fprintf(stdout, "corepush: result=%s\n", clean ? "ok" : "failed");
    fflush(stdout);
    return clean ? 0 : 1;
}
