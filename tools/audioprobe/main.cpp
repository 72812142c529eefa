// audioprobe --source <id> [--source <id> ...] [--speaker [sink]] [--seconds N] --out file.wav
// <id>: "virtual:sine:<Hz>[?rate=&block=&ppm=]", "virtual:wav:<path>", a PulseAudio
// source name, or "default". Writes 44100 Hz stereo 16-bit and prints the engine's
// "[AudioMonitor]" lines.
#include "core/CAudioIOManager.h"
#include "platform/sonarel/Sonarel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <util/base.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Runs the audio engine for a fixed time with the requested devices attached and saves its stereo
// mix as a WAV file. The engine hands mixed blocks to onMix, which appends them to a Recording,
// and main writes that out once the callback is disconnected. The mutex guards the samples, so the
// callback may run on another thread than main. Devices and the callback hold pointers into main's
// objects, which is why the teardown runs in a set order.
struct Recording
{
    std::mutex mutex;
    std::vector<int16_t> samples; // interleaved stereo
};

void onMix(void *param, size_t, OriginAudioData *data)
{
    auto *rec = static_cast<Recording *>(param);
    const auto *s = reinterpret_cast<const int16_t *>(data->data[0]);
    std::lock_guard<std::mutex> lock(rec->mutex);
    // Interleaved S16 stereo sits wholly in plane 0, as the conversion requested in main asks for,
    // so 441 frames append 882 values.
    rec->samples.insert(rec->samples.end(), s, s + size_t(data->frames) * 2);
}

void printHandler(int level, const char *format, va_list args, void *)
{
    char line[4096];
    vsnprintf(line, sizeof(line), format, args);
    // Levels grow from severe to verbose, so this drops debug lines.
    if (level <= LOG_INFO)
        fprintf(stdout, "%s\n", line);
    fflush(stdout);
}

void put32(QByteArray *b, uint32_t v) { b->append(reinterpret_cast<const char *>(&v), 4); }
void put16(QByteArray *b, uint16_t v) { b->append(reinterpret_cast<const char *>(&v), 2); }

bool writeWav(const QString &path, const std::vector<int16_t> &samples)
{
    QByteArray out;
    // One second is 44100 frames, 88200 samples and 176400 data bytes, which makes the RIFF size
    // 176436, the file length less its first 8 bytes. An hour is about 635 MB, which still fits
    // the int used for the append below.
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    out.append("RIFF");
    put32(&out, 36 + dataBytes);
    out.append("WAVEfmt ");
    put32(&out, 16);
    put16(&out, 1);
    put16(&out, 2);
    put32(&out, 44100);
    put32(&out, 44100 * 4);
    put16(&out, 4);
    put16(&out, 16);
    out.append("data");
    put32(&out, dataBytes);
    out.append(reinterpret_cast<const char *>(samples.data()), int(dataBytes));
    // The data goes to a temporary file that commit() renames, so a failed write leaves an
    // existing file as it was.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size() && file.commit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    base_set_log_handler(printHandler, nullptr);

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"source", "A microphone-type device id (repeatable).", "id"});
    parser.addOption({"speaker", "Capture a sink's monitor ('default' for the default sink).",
                      "sink"});
    parser.addOption({"seconds", "Seconds to run.", "n", "5"});
    parser.addOption({"out", "WAV file to write.", "path"});
    parser.process(app);
    if (!parser.isSet("out")) {
        fprintf(stderr, "audioprobe: --out is required\n");
        return 2;
    }
    bool ok = false;
    const double seconds = parser.value("seconds").toDouble(&ok);
    if (!ok || seconds <= 0 || seconds > 3600) {
        fprintf(stderr, "audioprobe: --seconds must be between 0 and 3600\n");
        return 2;
    }

    CAudioIOManager &engine = Singleton<CAudioIOManager>::GetInstance();
    AudioOutputInfo info;
    info.speakers = SpeakerLayout::Stereo;
    info.format = AudioFormat::FloatPlanar;
    info.samples_per_sec = 44100;
    info.level_meter = true;
    engine.Open(info);

    std::vector<std::unique_ptr<Sonarel>> devices;
    auto attach = [&](const QString &id, int type, const QString &name) {
        AudioBasicSetting setting;
        // For "default" the setting keeps its constructed values; another id is used as both id
        // and name.
        if (id != "default") {
            setting.isDefault = false;
            setting.id = id;
            setting.name = id;
        }
        auto dev = std::make_unique<Sonarel>(setting, type, true, nullptr);
        dev->InitAudioOutputInfo(&engine, name);
        dev->ActiveOutput();
        devices.push_back(std::move(dev));
    };
    int n = 0;
    for (const QString &id : parser.values("source"))
        attach(id, Sonarel::Microphone, QStringLiteral("source%1").arg(n++));
    if (parser.isSet("speaker"))
        attach(parser.value("speaker"), Sonarel::Speaker, QStringLiteral("speaker"));

    Recording rec;
    AudioConvertInfo conv;
    conv.speakers = SpeakerLayout::Stereo;
    conv.format = AudioFormat::S16;
    conv.samples_per_sec = 44100;
    engine.OutputConnect(0, &conv, onMix, &rec);

    QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();

    // The callback goes first because it writes into rec, then the devices, which were given a
    // pointer to the engine, and only then the engine closes.
    engine.OutputDisconnect(0, onMix, &rec);
    devices.clear();
    engine.Close();
    app.processEvents();

    std::lock_guard<std::mutex> lock(rec.mutex);
    if (!writeWav(parser.value("out"), rec.samples)) {
        fprintf(stderr, "audioprobe: cannot write %s\n", qUtf8Printable(parser.value("out")));
        return 1;
    }
    // Two samples make one frame, so 88200 samples are reported as 44100 frames.
    fprintf(stdout, "audioprobe: wrote frames=%zu\n", rec.samples.size() / 2);
    return 0;
}
