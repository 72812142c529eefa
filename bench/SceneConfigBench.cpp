// Scene store: the time its writer holds the lock to serialise two sets of five
// scenes with twenty sources each, as a ratio against copying the same bytes and
// against Qt's compact form of the same document, measured in this run.
#include "scene/SceneConfig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The values derive from the index alone, so each run serialises the same document. The number in
// the uuid is padded with zeros to twelve decimal digits: source 7 ends in 000000000007, which
// keeps the uuids equally long.
QJsonObject source(int i)
{
    // About what the renderer saves for a source: type, transform and properties.
    return QJsonObject{
        {"type", i % 3},
        {"uuid", QString("{3f1c2a9e-5b7d-4e0a-9c4d-%1}").arg(i, 12, 10, QChar('0'))},
        {"name", QString("画面源 %1").arg(i)},
        {"visible", true},
        {"locked", i % 4 == 0},
        {"transform", QJsonObject{{"x", 12.5 * i}, {"y", 8.25 * i}, {"scaleX", 0.5}, {"scaleY", 0.5},
                                  {"rotation", 0}, {"cropLeft", 0}, {"cropTop", 0},
                                  {"cropRight", 0}, {"cropBottom", 0}}},
        {"cameraConfig", QJsonObject{{"cameraName", QString("USB Camera %1").arg(i)},
                                     {"width", 1280}, {"height", 720}, {"hflip", false}}},
    };
}

// Times each run on its own and returns the middle sample, so a few runs interrupted by the
// scheduler don't move the figure. runs must be at least 1, since an empty vector has no element
// to index. With an even count the upper middle is taken: 400 runs give index 200.
template <typename F>
double medianMicros(int runs, F &&work)
{
    std::vector<double> samples;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        work();
        samples.push_back(timer.nsecsElapsed() / 1000.0);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before the store exists, so that data paths Qt derives from this variable fall inside
    // the temporary directory.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);

    {
        SceneConfig store(nullptr);
        QJsonArray inputs;
        for (int i = 0; i < 20; ++i)
            inputs.append(source(i));
        for (bool portrait : {false, true}) {
            store.setPortrait(portrait);
            QSize size;
            for (int n = 0; n < 5; ++n) {
                QString name;
                // The first pass fills scene 1 of the set and the other four add one each, giving
                // five. This relies on id 1 being loadable in both orientations.
                const int id = n == 0 ? 1 : store.addScene(&name);
                store.loadScene(id, &size);
                store.setInputSources(inputs);
                store.setSceneSize(QSize(1920, 1080));
            }
        }
    } // the destructor writes the last change

    QFile file(SceneConfig::filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no scene file written\n");
        return 1;
    }
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    // Made once outside the timing: it sizes the copy's buffer and is the source that memcpy
    // reads.
    const QByteArray bytes = SceneConfig::serialise(root);
    std::vector<char> target(size_t(bytes.size()));

    constexpr int kRuns = 400;
    // Being volatile, it forces each result to be stored, so the compiler can't discard work whose
    // output is otherwise unused.
    volatile int sink = 0;
    const double underLock = medianMicros(kRuns, [&] { sink += SceneConfig::serialise(root).size(); });
    const double compact = medianMicros(kRuns, [&] {
        sink += QJsonDocument(root).toJson(QJsonDocument::Compact).size();
    });
    const double copy = medianMicros(kRuns, [&] {
        std::memcpy(target.data(), bytes.constData(), size_t(bytes.size()));
        // Reading one copied byte gives the memcpy a visible result.
        sink += target[size_t(bytes.size()) / 2];
    });

    std::printf("scene file: 2 sets x 5 scenes x 20 sources, %d bytes\n", int(bytes.size()));
    std::printf("serialise under the lock: median %.1f us\n", underLock);
    std::printf("  ratio to Qt compact form of the same document: %.2f\n", underLock / compact);
    // The floor of 0.001 us, one nanosecond, avoids dividing by zero when the copy is too quick
    // for the timer.
    std::printf("  ratio to copying the same bytes: %.1f\n", underLock / std::max(copy, 0.001));
    return 0;
}
