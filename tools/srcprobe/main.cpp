// srcprobe: a headless renderer host. Loads sources as the renderer saves them,
// renders frames and writes the NV12 output.
#include "platform/graphics/InputSource.h"
#include "platform/graphics/RenderThread.h"
#include "sources/capture/CaptureSource.h"
#include "sources/camera/Ocellix.h"
#include "sources/image/Pictora.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// Relative file paths in a fixture scene are taken from the scene's folder, else from
// the test data the build generates beside the programs.
QString resolvePath(const QString &path, const QString &sceneDir)
{
    // Empty and absolute paths come back unchanged.
    if (path.isEmpty() || QFileInfo(path).isAbsolute())
        return path;
    // The scene's folder wins over the test data. With a scene in /s and the path a.png, /s/a.png
    // is tried first, then ../testdata/a.png beside the program's folder. If neither exists the
    // first candidate is returned, so a later open fails on the path the scene meant.
    const QString local = QDir(sceneDir).filePath(path);
    if (QFileInfo::exists(local))
        return local;
    const QString built = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../testdata/") + path);
    return QFileInfo::exists(built) ? QFileInfo(built).absoluteFilePath() : local;
}

} // namespace

// Collects the sources as JSON, completes their paths and positions, hands them to the renderer
// and counts frames in its callback until enough have come. The exit code is 0 when all requested
// frames were counted, 1 when fewer were, 2 when the scene or dump file cannot be opened, and 3
// when the renderer is not valid.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("scene"), QStringLiteral("Saved sources (JSON)."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Scene size WxH."), QStringLiteral("size")});
    parser.addOption({QStringLiteral("frames"), QStringLiteral("Frames to render."), QStringLiteral("n"), QStringLiteral("1")});
    parser.addOption({QStringLiteral("dump"), QStringLiteral("NV12 output file."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("window"), QStringLiteral("Adds a window source: the window's title."), QStringLiteral("title")});
    parser.addOption({QStringLiteral("window-exe"), QStringLiteral("Executable name of the --window target."), QStringLiteral("exe")});
    parser.addOption({QStringLiteral("monitor"), QStringLiteral("Adds a monitor source: the monitor's name."), QStringLiteral("name")});
    parser.addOption({QStringLiteral("list"), QStringLiteral("Prints the capturable monitors and windows.")});
    parser.process(app);

    // Listing returns before a scene is read or a renderer made, so it works without either.
    if (parser.isSet(QStringLiteral("list"))) {
        for (const Spectrel::Monitor &m : Spectrel::availableMonitors())
            printf("monitor %p %s\n", m.handle, qPrintable(m.name));
        for (const Spectrel::Window &w : Spectrel::availableWindows())
            printf("window %p %s\n", w.handle, qPrintable(w.name));
        return 0;
    }

    QJsonDocument doc;
    QFile sceneFile(parser.value(QStringLiteral("scene")));
    // A scene may be left out only when --window or --monitor supplies a source. With none of the
    // three the file name is empty, the open fails and the probe returns 2.
    if (parser.isSet(QStringLiteral("scene")) || (!parser.isSet(QStringLiteral("window")) && !parser.isSet(QStringLiteral("monitor")))) {
        if (!sceneFile.open(QIODevice::ReadOnly)) {
            fprintf(stderr, "srcprobe: cannot read scene %s\n", qPrintable(sceneFile.fileName()));
            return 2;
        }
        doc = QJsonDocument::fromJson(sceneFile.readAll());
    }
    // A scene is either a bare array of sources or an object holding them under "sources". A bare
    // array has no place for a size, so the default below applies to it.
    QJsonArray sources = doc.isArray() ? doc.array() : doc.object().value(QStringLiteral("sources")).toArray();
    // capture sources as a saved scene holds them: a window by title and executable
    if (parser.isSet(QStringLiteral("window"))) {
        QString exe = parser.value(QStringLiteral("window-exe"));
        // Without --window-exe the executable is taken from the first listed window whose title
        // equals the given one exactly. If no title matches, it stays empty and the source is
        // added all the same.
        if (exe.isEmpty()) {
            for (const Spectrel::Window &w : Spectrel::availableWindows()) {
                const auto record = w.target.value<LegacyCapture::Window>();
                if (record.title == parser.value(QStringLiteral("window"))) {
                    exe = record.exe;
                    break;
                }
            }
        }
        // The prototype string has to equal a name registered with addPrototype further down.
        sources.append(QJsonObject{{QStringLiteral("type"), 2}, {QStringLiteral("prototype"), QStringLiteral("Spectrel")},
                                   {QStringLiteral("captureConfig"),
                                    QJsonObject{{QStringLiteral("exe"), exe},
                                                {QStringLiteral("title"), parser.value(QStringLiteral("window"))},
                                                {QStringLiteral("class"), QString()},
                                                {QStringLiteral("cursor"), false}}}});
    }
    if (parser.isSet(QStringLiteral("monitor")))
        sources.append(QJsonObject{{QStringLiteral("type"), 2}, {QStringLiteral("prototype"), QStringLiteral("Spectrel")},
                                   {QStringLiteral("captureConfig"),
                                    QJsonObject{{QStringLiteral("title"), parser.value(QStringLiteral("monitor"))},
                                                {QStringLiteral("cursor"), true}}}});
    // The size comes from three places, each overriding the one before: the default, the scene's
    // two-element "size" array, then --size. For example, --size 1280x720 splits into 1280 and
    // 720, while a value that does not split into exactly two parts leaves the earlier size in
    // place.
    int width = 1920, height = 1080;
    const QJsonArray savedSize = doc.object().value(QStringLiteral("size")).toArray();
    if (savedSize.size() == 2) {
        width = savedSize.at(0).toInt(width);
        height = savedSize.at(1).toInt(height);
    }
    if (parser.isSet(QStringLiteral("size"))) {
        const QStringList wh = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
        if (wh.size() == 2) {
            width = wh.at(0).toInt();
            height = wh.at(1).toInt();
        }
    }
    const QString sceneDir = QFileInfo(sceneFile.fileName()).absolutePath();
    // toObject() gives a copy, so each changed source has to be written back with replace(). This
    // runs after the size is settled because centring needs it: at 1920x1080 a capture source
    // without a position gets 960, 540, 0.
    for (int i = 0; i < sources.size(); ++i) {
        QJsonObject o = sources.at(i).toObject();
        if (o.contains(QStringLiteral("path")))
            o.insert(QStringLiteral("path"), resolvePath(o.value(QStringLiteral("path")).toString(), sceneDir));
        // a capture source without a place is centred, as the capture dialog places it
        if (o.value(QStringLiteral("type")).toInt() == 2 && !o.contains(QStringLiteral("position")))
            o.insert(QStringLiteral("position"), QJsonArray{width / 2, height / 2, 0});
        sources.replace(i, o);
    }
    // A zero, negative or unreadable count becomes 1, so the counter can always reach the target
    // that ends the loop.
    const int frames = qMax(1, parser.value(QStringLiteral("frames")).toInt());

    // Registration comes before loadInputSources(), as the saved sources name their class by these
    // strings.
    Graphics::InputSource::addPrototype<Pictora>(QStringLiteral("Pictora"));
    Graphics::InputSource::addPrototype<Ocellix>(QStringLiteral("Ocellix"));
    Graphics::InputSource::addPrototype<Spectrel>(QStringLiteral("Spectrel"));
    Graphics::StartupParams params;
    params.programFolder = QCoreApplication::applicationDirPath();
    params.width = float(width);
    params.height = float(height);
    params.frameInterval = 33333333;
    params.profileInterval = 30000000000LL;
    Graphics::RenderThread renderer(nullptr, params);
    if (!renderer.isValid()) {
        fprintf(stderr, "srcprobe: no GPU device\n");
        return 3;
    }

    // The frame callback keeps its own copy of this pointer, so the file closes only when the last
    // holder lets go. The deleter checks for null because shared_ptr runs it even when fopen()
    // failed and the stored pointer is null.
    std::shared_ptr<FILE> dump;
    if (parser.isSet(QStringLiteral("dump"))) {
        dump.reset(fopen(qPrintable(parser.value(QStringLiteral("dump"))), "wb"),
                   [](FILE *f) { if (f) fclose(f); });
        if (!dump) {
            fprintf(stderr, "srcprobe: cannot write %s\n", qPrintable(parser.value(QStringLiteral("dump"))));
            return 2;
        }
    }
    // The count of opened sources is changed only in slots with the application as context, so a
    // plain int is enough. The frame count is atomic and shared, as the callback may run on
    // another thread.
    int opened = 0;
    const int expected = sources.size();
    auto written = std::make_shared<std::atomic<int>>(0);
    auto startFrames = [&] {
        renderer.setFrameCallback([&app, dump, written, frames](void *data, int w, int h, quint64, bool) {
            // Frames arriving after the target are dropped, so a dump never holds more than the
            // requested number.
            if (written->load() >= frames)
                return;
            // NV12 takes a full-size luma plane plus half as much chroma: 1920x1080 gives 2073600
            // * 3 / 2 = 3110400 bytes. The casts make the multiplication run in size_t instead of
            // int.
            if (dump)
                fwrite(data, 1, size_t(w) * size_t(h) * 3 / 2, dump.get());
            // The test for equality posts the quit once, at the frame that reaches the target. It
            // is queued so that it runs on the application's thread, not inside the callback.
            if (++*written == frames)
                QMetaObject::invokeMethod(&app, [&app] { app.quit(); }, Qt::QueuedConnection);
        });
    };
    // Connected before the sources are loaded, so that no report is missed. A source that reports
    // an error counts as opened too, and frames start once every source has answered.
    QObject::connect(&renderer, &Graphics::RenderThread::inputSourceOpened, &app,
                     [&](Graphics::InputSource *source, int error, bool) {
                         printf("opened type=%d error=%d\n", int(source->type()), error);
                         fflush(stdout);
                         if (++opened == expected)
                             startFrames();
                     });
    renderer.loadInputSources(sources);
    // With no sources no report will ever come, so the frames start directly.
    if (expected == 0)
        startFrames();
    // A source that never reports must not hang the probe
    QTimer::singleShot(10000, &app, [&] {
        // After ten seconds the frames start with whatever has opened. If all sources have
        // reported, the frames are already running and nothing is done.
        if (opened < expected) {
            fprintf(stderr, "srcprobe: %d of %d sources reported\n", opened, expected);
            startFrames();
        }
    });
    app.exec();
    // The callback is taken off while everything it uses still exists, before the count is read
    // for the summary and the locals are destroyed.
    renderer.setFrameCallback(nullptr);
    fprintf(stderr, "srcprobe: frames=%d size=%dx%d\n", written->load(),
            int(renderer.renderedSceneSize().x), int(renderer.renderedSceneSize().y));
    // The loop can also end before the target is reached, so the count decides the result rather
    // than the loop's own code.
    return written->load() == frames ? 0 : 1;
}
