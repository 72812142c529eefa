// Monitor sources on a Wayland desktop: chosen through the desktop's picker (the
// ScreenCast portal of a headless sway desktop), reopened by their saved restore token,
// and their picture in the renderer's NV12 output.
#include "platform/graphics/RenderThread.h"
#include "sources/capture/CaptureManager.h"
#include "sources/capture/CaptureSource.h"
#include "sources/wgc/ScreenCastPortal.h"

#include "RestoredCapture.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>

namespace {

using Graphics::RenderThread;

constexpr int kWidth = 1280, kHeight = 720;

void setChooser(const QString &answer)
{
    QFile f(testsupport::env("QUILLON_WAYLAND_CHOOSER"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(answer.toUtf8());
}

class ScreenCastSource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ScreenCastPortal::isWaylandSession());
        testsupport::captureLogs();
        testsupport::clearCapturedLogs();
        Graphics::InputSource::addPrototype<Spectrel>(QStringLiteral("Spectrel"));
        start();
    }
    void TearDown() override
    {
        stopRenderer();
        setChooser(testsupport::env("QUILLON_WAYLAND_OUTPUT"));
    }

    void start()
    {
        Graphics::StartupParams p;
        p.width = kWidth;
        p.height = kHeight;
        p.frameInterval = 33333333;
        p.profileInterval = 1000000000LL;
        renderer.reset(new RenderThread(nullptr, p));
        ASSERT_TRUE(renderer->isValid());
        QObject::connect(renderer.get(), &RenderThread::inputSourceOpened,
                         [this](Graphics::InputSource *, int error, bool) {
                             std::lock_guard<std::mutex> lock(mutex);
                             errors.push_back(error);
                         });
        renderer->setFrameCallback([this](void *data, int w, int h, quint64, bool) {
            std::lock_guard<std::mutex> lock(mutex);
            const auto *pixels = static_cast<const uint8_t *>(data);
            last.assign(pixels, pixels + size_t(w) * size_t(h) * 3 / 2);
            ++sent;
        });
    }
    void stopRenderer()
    {
        if (renderer)
            renderer->setFrameCallback(nullptr);
        renderer.reset();
    }

    Spectrel *restore(const QJsonObject &config) { return restoreCapture(*renderer, config); }

    quint32 frames(Spectrel *s)
    {
        std::atomic<quint32> n{0};
        std::atomic_bool done{false};
        renderer->postTask([&] {
            if (QSharedPointer<CaptureManager> m = s->captureManager()) {
                QMutexLocker lock(&m->mutex);
                n = m->frameCount;
            }
            done = true;
        });
        testsupport::waitFor([&] { return done.load(); });
        return n;
    }

    // The output after a few more frames went out, the source filling the scene.
    std::vector<uint8_t> picture(Spectrel *s)
    {
        std::atomic_bool placed{false};
        renderer->postTask([&] {
            s->transform()->setPosition(Graphics::Vector3(kWidth / 2.f, kHeight / 2.f, 0));
            placed = true;
        });
        testsupport::waitFor([&] { return placed.load(); });
        const int from = sent.load();
        testsupport::waitFor([&] { return sent.load() > from + 4; });
        std::lock_guard<std::mutex> lock(mutex);
        return last;
    }

    QString savedToken(Spectrel *s)
    {
        return s->property("captureConfig").toJsonObject().value(QStringLiteral("restoreToken")).toString();
    }

    std::unique_ptr<RenderThread> renderer;
    std::mutex mutex;
    std::vector<int> errors;
    std::vector<uint8_t> last;
    std::atomic<int> sent{0};
};

const QJsonObject kPickedMonitor{{QStringLiteral("title"), QStringLiteral("屏幕")},
                                 {QStringLiteral("portal"), true},
                                 {QStringLiteral("cursor"), false}};

// The test desktop's picture: red, green, blue and white bands left to right, the lower
// half darker. Told apart in NV12 by luma order and by where the chroma leans.
void expectBands(const std::vector<uint8_t> &nv12)
{
    ASSERT_EQ(nv12.size(), size_t(kWidth) * kHeight * 3 / 2);
    auto y = [&](int x, int row) { return int(nv12[size_t(row) * kWidth + size_t(x)]); };
    auto uv = [&](int x, int row, int which) {
        return int(nv12[size_t(kWidth) * kHeight + size_t(row / 2) * kWidth + size_t(x / 2) * 2 + which]);
    };
    const int row = 180;
    const int red = y(160, row), green = y(480, row), blue = y(800, row), white = y(1120, row);
    EXPECT_GT(white, green + 40);
    EXPECT_GT(green, red + 15);
    EXPECT_GT(red, blue);
    EXPECT_GT(uv(800, row, 0), 170) << "blue band: U";
    EXPECT_GT(uv(160, row, 1), 170) << "red band: V";
    EXPECT_LT(y(1120, 540), white - 50) << "lower half darker";
}

} // namespace

TEST_F(ScreenCastSource, TheDesktopsPickerIsTheOnlyRow)
{
    const QVector<Spectrel::Monitor> monitors = Spectrel::availableMonitors();
    ASSERT_EQ(monitors.size(), 1);
    EXPECT_TRUE(monitors.first().target.value<LegacyCapture::Monitor>().portal);
    // the test desktop's portal (wlroots') casts monitors only: no window row
    EXPECT_EQ(ScreenCastPortal::availableSourceTypes(), unsigned(ScreenCastPortal::Monitor));
    EXPECT_TRUE(Spectrel::availableWindows().isEmpty());
}

// Picked once, kept with its token: the next start reopens the same monitor without
// asking (the chooser declines from then on) and its picture arrives again.
TEST_F(ScreenCastSource, PickedMonitorArrivesAndItsTokenReopensIt)
{
    Spectrel *source = restore(kPickedMonitor);
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return frames(source) > 0; }, 20000));
    expectBands(picture(source));
    ASSERT_TRUE(testsupport::waitFor([&] { return !savedToken(source).isEmpty(); }, 5000));
    const QJsonObject saved = source->property("captureConfig").toJsonObject();
    EXPECT_TRUE(saved.value(QStringLiteral("portal")).toBool());

    stopRenderer();
    setChooser(QString());
    start();
    Spectrel *again = restore(saved);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return frames(again) > 0; }, 20000));
    expectBands(picture(again));
    // the token the portal hands back for the next start is kept (a desktop may hand
    // out a new one each time)
    QTest::qWait(1500);
    EXPECT_FALSE(savedToken(again).isEmpty());
}

// The streamer cancels the picker: the source reports the failure, shows nothing and
// does not put the picker up again by itself.
TEST_F(ScreenCastSource, CancelledPickerLeavesNoTargetAndAsksNoMore)
{
    setChooser(QString());
    Spectrel *source = restore(kPickedMonitor);
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(errors.begin(), errors.end(), -1) != errors.end();
    }, 10000));
    EXPECT_TRUE(testsupport::logHas(QStringLiteral("screencast target not chosen")));
    testsupport::clearCapturedLogs();
    QTest::qWait(4000); // longer than the three seconds of a search for a lost target
    EXPECT_FALSE(testsupport::logHas(QStringLiteral("screencast capture asked")));
    EXPECT_EQ(frames(source), 0u);
}

// The desktop ends the cast (here its portal backend goes): the source parks its target
// and keeps looking for it.
TEST_F(ScreenCastSource, EndedCastParksTheTarget)
{
    Spectrel *source = restore(kPickedMonitor);
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return frames(source) > 0; }, 20000));
    testsupport::clearCapturedLogs();
    ASSERT_EQ(::kill(testsupport::env("QUILLON_WAYLAND_BACKEND_PID").toInt(), SIGTERM), 0);
    EXPECT_TRUE(testsupport::waitFor([] {
        return testsupport::logHas(QStringLiteral("screencast of the desktop has been closed"));
    }, 10000));
}
