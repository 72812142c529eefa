// The camera with the beauty filter at its defaults: a virtual 1280x720 30 fps camera
// in a 1280x720 scene, first with the square smoothing pass, then with the pass this
// renderer picks (separable on a software rasteriser). Prints per second the frames the
// camera delivered, the frames the source drew (uploads of its picture) and the render
// loop's passes. Run it limited to four cores, under an X server:
//   taskset -c 0-3 python3 tests/peers/with_peers.py --peers=xvfb -- build/bin/bench_camera_beauty
#include "platform/effects/StBeaufyEffect.h"
#include "platform/graphics/RenderThread.h"
#include "platform/graphics/Texture.h"
#include "platform/utility/PerfCounter.h"
#include "sources/camera/BeautyEffectThread.h"
#include "sources/camera/Ocellix.h"
#include "sources/camera/WinCamera.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>

namespace {

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// What the render thread has uploaded of the source's picture so far
unsigned uploaded(Graphics::RenderThread &renderer, Ocellix *source)
{
    std::atomic<unsigned> generation{0};
    std::atomic<bool> done{false};
    renderer.postTask([&] {
        if (Graphics::Texture2D *t = source->mainTexture())
            generation = t->generation();
        done = true;
    });
    waitFor([&] { return done.load(); }, 2000);
    return generation.load();
}

void measure(const char *name, Graphics::RenderThread &renderer, Ocellix *source, int seconds)
{
    QSharedPointer<WinCamera> camera = source->camera();
    const int frames0 = camera ? camera->frameCounter() : 0;
    const unsigned drawn0 = uploaded(renderer, source);
    const quint64 passes0 = renderer.frameCount();
    QElapsedTimer t;
    t.start();
    waitFor([&] { return t.elapsed() >= seconds * 1000; }, seconds * 1000 + 1000);
    const double s = t.elapsed() / 1000.0;
    const int frames = camera ? camera->frameCounter() - frames0 : 0;
    // each upload is a new generation; the count is shared by all textures, but only
    // this source uploads here
    const unsigned drawn = uploaded(renderer, source) - drawn0;
    printf("camera_beauty smoothing=%s camera_fps=%.1f drawn_fps=%.1f render_fps=%.1f\n", name, frames / s,
           double(drawn) / s, double(renderer.frameCount() - passes0) / s);
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString vcam = QDir::temp().filePath(QStringLiteral("bench_camera_beauty_%1.json").arg(getpid()));
    {
        QSaveFile file(vcam);
        file.open(QIODevice::WriteOnly);
        const QJsonObject device{{"name", "Cam"},
                                 {"formats", QJsonArray{"NV12"}},
                                 {"sizes", QJsonArray{QJsonArray{1280, 720}}},
                                 {"rates", QJsonArray{30}}};
        file.write(QJsonDocument(QJsonObject{{"devices", QJsonArray{device}}}).toJson());
        file.commit();
    }
    qputenv("QUILLON_VCAM", vcam.toLocal8Bit());
    Graphics::InputSource::addPrototype<Ocellix>(QStringLiteral("Ocellix"));
    Graphics::StartupParams p;
    p.width = 1280;
    p.height = 720;
    p.frameInterval = 33333333;
    p.profileInterval = 3600000000000LL;
    int rc = 1;
    {
        Graphics::RenderThread renderer(nullptr, p);
        auto *source = new Ocellix;
        source->transform()->setPosition(Graphics::Vector3(640, 360, 0));
        source->open(QStringLiteral("Cam"), QSize(1280, 720), false);
        renderer.addInputSource(source);
        source->enableBeauty(true);
        source->resetBeautyParams();
        if (waitFor([&] { return source->beautyThread() && source->beautyThread()->passes() > 10; }, 20000)) {
            StBeaufyEffect *effect = source->beautyThread()->effect();
            waitFor([] { return false; }, 2000);
            effect->setSeparableSmoothing(false);
            waitFor([] { return false; }, 1000);
            measure("square", renderer, source, 10);
            effect->setSeparableSmoothing(true);
            waitFor([] { return false; }, 1000);
            measure("separable", renderer, source, 10);
            rc = 0;
        } else {
            printf("camera_beauty no beauty passes\n");
        }
    }
    QFile::remove(vcam);
    return rc;
}
