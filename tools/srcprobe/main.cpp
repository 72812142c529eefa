// srcprobe: a headless renderer host. Loads sources as the renderer saves them,
// renders frames and writes the NV12 output.
#include "platform/graphics/InputSource.h"
#include "platform/graphics/RenderThread.h"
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
    if (path.isEmpty() || QFileInfo(path).isAbsolute())
        return path;
    const QString local = QDir(sceneDir).filePath(path);
    if (QFileInfo::exists(local))
        return local;
    const QString built = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../testdata/") + path);
    return QFileInfo::exists(built) ? QFileInfo(built).absoluteFilePath() : local;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("scene"), QStringLiteral("Saved sources (JSON)."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Scene size WxH."), QStringLiteral("size")});
    parser.addOption({QStringLiteral("frames"), QStringLiteral("Frames to render."), QStringLiteral("n"), QStringLiteral("1")});
    parser.addOption({QStringLiteral("dump"), QStringLiteral("NV12 output file."), QStringLiteral("file")});
    parser.process(app);

    QFile sceneFile(parser.value(QStringLiteral("scene")));
    if (!sceneFile.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "srcprobe: cannot read scene %s\n", qPrintable(sceneFile.fileName()));
        return 2;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(sceneFile.readAll());
    QJsonArray sources = doc.isArray() ? doc.array() : doc.object().value(QStringLiteral("sources")).toArray();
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
    for (int i = 0; i < sources.size(); ++i) {
        QJsonObject o = sources.at(i).toObject();
        if (o.contains(QStringLiteral("path")))
            o.insert(QStringLiteral("path"), resolvePath(o.value(QStringLiteral("path")).toString(), sceneDir));
        sources.replace(i, o);
    }
    const int frames = qMax(1, parser.value(QStringLiteral("frames")).toInt());

    Graphics::InputSource::addPrototype<Pictora>(QStringLiteral("Pictora"));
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

    std::shared_ptr<FILE> dump;
    if (parser.isSet(QStringLiteral("dump"))) {
        dump.reset(fopen(qPrintable(parser.value(QStringLiteral("dump"))), "wb"),
                   [](FILE *f) { if (f) fclose(f); });
        if (!dump) {
            fprintf(stderr, "srcprobe: cannot write %s\n", qPrintable(parser.value(QStringLiteral("dump"))));
            return 2;
        }
    }
    int opened = 0;
    const int expected = sources.size();
    auto written = std::make_shared<std::atomic<int>>(0);
    auto startFrames = [&] {
        renderer.setFrameCallback([&app, dump, written, frames](void *data, int w, int h, quint64) {
            if (written->load() >= frames)
                return;
            if (dump)
                fwrite(data, 1, size_t(w) * size_t(h) * 3 / 2, dump.get());
            if (++*written == frames)
                QMetaObject::invokeMethod(&app, [&app] { app.quit(); }, Qt::QueuedConnection);
        });
    };
    QObject::connect(&renderer, &Graphics::RenderThread::inputSourceOpened, &app,
                     [&](Graphics::InputSource *source, int error, bool) {
                         printf("opened type=%d error=%d\n", int(source->type()), error);
                         fflush(stdout);
                         if (++opened == expected)
                             startFrames();
                     });
    renderer.loadInputSources(sources);
    if (expected == 0)
        startFrames();
    // A source that never reports must not hang the probe
    QTimer::singleShot(10000, &app, [&] {
        if (opened < expected) {
            fprintf(stderr, "srcprobe: %d of %d sources reported\n", opened, expected);
            startFrames();
        }
    });
    app.exec();
    renderer.setFrameCallback(nullptr);
    fprintf(stderr, "srcprobe: frames=%d size=%dx%d\n", written->load(),
            int(renderer.renderedSceneSize().x), int(renderer.renderedSceneSize().y));
    return written->load() == frames ? 0 : 1;
}
