// Cost of one audio tick (two sources mixed, converted to 16-bit for one output) as a
// fraction of the 1024-frame block period at 44100 Hz. Reads the engine's own
// per-tick cost from its 10 s "[AudioMonitor][Mix]" report.
#include "core/CAudioIOManager.h"
#include "platform/sonarel/Sonarel.h"

#include <QCoreApplication>
#include <QTimer>

#include <util/base.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {
// Negative means that no report has been read yet; main() polls for the change and uses it for the
// exit code.
double g_avgCostMs = -1, g_maxCostMs = -1;

// Takes the place of the engine's log output: lines are searched for the mix report and not
// printed.
void handler(int, const char *format, va_list args, void *)
{
    char line[2048];
    vsnprintf(line, sizeof(line), format, args);
    const char *at = strstr(line, "[AudioMonitor][Mix]");
    if (at)
        sscanf(strstr(at, "avg_cost_ms="), "avg_cost_ms=%lf, max_cost_ms=%lf", &g_avgCostMs,
               &g_maxCostMs);
}

void sinkCb(void *, size_t, OriginAudioData *) {}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    base_set_log_handler(handler, nullptr);
    CAudioIOManager &engine = Singleton<CAudioIOManager>::GetInstance();
    AudioOutputInfo info;
    info.speakers = SpeakerLayout::Stereo;
    info.format = AudioFormat::FloatPlanar;
    info.samples_per_sec = 44100;
    engine.Open(info);
    std::unique_ptr<Sonarel> devs[2];
    // Both blocks last 10 ms (441 / 44100 and 480 / 48000), but the second source runs at a
    // different rate from the engine's output.
    const char *ids[2] = {"virtual:sine:440?rate=44100&block=441",
                          "virtual:sine:1000?rate=48000&block=480"};
    for (int i = 0; i < 2; ++i) {
        AudioBasicSetting s;
        s.isDefault = false;
        s.id = ids[i];
        devs[i] = std::make_unique<Sonarel>(s, Sonarel::Microphone, true, nullptr);
        devs[i]->InitAudioOutputInfo(&engine, QString("s%1").arg(i));
        devs[i]->SetVolume(0.7f); // exercise the gain stage
        devs[i]->ActiveOutput();
    }
    // The engine is opened with planar float and this output asks for S16, so the conversion is
    // part of the measured tick.
    const AudioConvertInfo conv{SpeakerLayout::Stereo, AudioFormat::S16, 44100, 0, false};
    engine.OutputConnect(0, &conv, sinkCb, nullptr);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (g_avgCostMs >= 0)
            app.quit();
    });
    poll.start(100);
    // Upper limit of 30 s, in case no report arrives; the costs then stay at -1 and the exit code
    // is 1.
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    app.exec();
    engine.OutputDisconnect(0, sinkCb, nullptr);
    // The sources were given a pointer to the engine, so they are destroyed before it is closed.
    devs[0].reset();
    devs[1].reset();
    engine.Close();
    // 1024 frames at 44100 Hz last about 23.22 ms, so an average cost of 0.232 ms gives a fraction
    // of about 0.01.
    const double periodMs = 1024.0 * 1000.0 / 44100.0;
    printf("audio tick: avg_cost_ms=%.4f max_cost_ms=%.4f period_ms=%.2f fraction=%.5f\n",
           g_avgCostMs, g_maxCostMs, periodMs, g_avgCostMs / periodMs);
    return g_avgCostMs >= 0 ? 0 : 1;
}
