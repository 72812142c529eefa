/*
 * Drives Spectrel sources inside a real RenderThread and checks how they follow their targets:
 * windows destroyed, hidden, replaced or gone before the open, and monitors that vanish and
 * return. The fixture collects open results from the renderer's signal, and its helpers read a
 * source's state by posting work to the render thread. Many steps show only in the log, so tests
 * clear it before waiting for a line that an earlier step may have written. Other tests inspect
 * the composed NV12 frames for colours, counters and the cursor, and compare two ways of packing
 * them.
 */
#include "platform/graphics/RenderThread.h"
#include "sources/capture/CaptureManager.h"
#include "sources/capture/LegacyCapture.h"
#include "sources/capture/CaptureSource.h"

#include "PatternWindows.h"
#include "RestoredCapture.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QStringList>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace {

using Graphics::RenderThread;

// A reference to the function, so that the tests can call it by a shorter name.
constexpr auto &logged = testsupport::logHas;

// Owns the renderer under test. Sources live on the render thread, so tests reach their managers
// through onRenderThread, while open results arrive by signal and are read with errors().
class CaptureWatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::captureLogs();
        // The log outlives a single test, so lines left by an earlier one must not satisfy a wait
        // in this one.
        testsupport::clearCapturedLogs();
        // Makes the type known by name, as the configs loaded below refer to it by the string
        // "Spectrel".
        Graphics::InputSource::addPrototype<Spectrel>(QStringLiteral("Spectrel"));
        Graphics::StartupParams p;
        p.width = 640;
        p.height = 480;
        p.frameInterval = 33333333;
        p.profileInterval = 1000000000LL;
        renderer.reset(new RenderThread(nullptr, p));
        ASSERT_TRUE(renderer->isValid());
        // Connected without a context object, so the lambda runs directly on the emitting thread
        // and the test's thread needs no event loop to collect the result.
        QObject::connect(renderer.get(), &RenderThread::inputSourceOpened,
                         [this](Graphics::InputSource *, int error, bool) {
                             // Emitted on the render thread, read by the test's.
                             std::lock_guard<std::mutex> lock(errorsMutex);
                             errorList.push_back(error);
                         });
    }

    void TearDown() override
    {
        // The renderer goes first, so its sources are no longer watching when the monitor list
        // changes. Clearing the override keeps one test's list from reaching the next.
        renderer.reset();
        LegacyCapture::setMonitorListOverride({});
    }

    // Runs work on the render thread and waits for it
    void onRenderThread(const std::function<void()> &work)
    {
        // Set after work has returned. Being atomic, it also makes the values that work wrote
        // visible to the test's thread once the wait has seen it.
        std::atomic_bool done{false};
        renderer->postTask([&] {
            work();
            done = true;
        });
        testsupport::waitFor([&] { return done.load(); });
    }

    Spectrel *restore(const QJsonObject &config) { return restoreCapture(*renderer, config); }

    // Gives 0 both before the first picture and while the source has no manager, so a value above
    // 0 also says that a manager is in place.
    quint32 frames(Spectrel *s)
    {
        quint32 n = 0;
        onRenderThread([&] {
            if (QSharedPointer<CaptureManager> m = s->captureManager()) {
                QMutexLocker lock(&m->mutex);
                n = m->frameCount;
            }
        });
        return n;
    }

    // Decodes the number painted into the current picture, with the manager locked so that size
    // and pixels belong together. Without a manager the result is -1.
    int counter(Spectrel *s)
    {
        int c = -1;
        onRenderThread([&] {
            if (QSharedPointer<CaptureManager> m = s->captureManager()) {
                QMutexLocker lock(&m->mutex);
                c = decodeCounter(m->pixels(), m->width, m->height, m->stride);
            }
        });
        return c;
    }

    // The errors of the opens reported so far.
    std::vector<int> errors()
    {
        // Returns a copy, so the caller can look through it without the lock while further opens
        // are reported.
        std::lock_guard<std::mutex> lock(errorsMutex);
        return errorList;
    }

    // Declared before the mutex and the list, so it would be destroyed after them while its signal
    // handler still uses both. TearDown therefore resets it explicitly.
    std::unique_ptr<RenderThread> renderer;
    std::mutex errorsMutex;
    std::vector<int> errorList;
};

// Carries no window handle, so a restore has to search by title, class and program.
QJsonObject windowConfig(const QString &title)
{
    return {{QStringLiteral("exe"), QStringLiteral("patternwin")}, {QStringLiteral("title"), title},
            {QStringLiteral("class"), QStringLiteral("PatternClass")}, {QStringLiteral("cursor"), false}};
}

TEST_F(CaptureWatchTest, RecreatedWindowIsFoundAgainByTitle)
{
    PatternWindows pw;
    ASSERT_TRUE(pw.isRunning());
    ASSERT_NE(pw.open(QStringLiteral("w"), 320, 240, QStringLiteral("Restarted Player")), 0u);
    Spectrel *source = restore(windowConfig(QStringLiteral("Restarted Player")));
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return !errors().empty(); }));
    EXPECT_EQ(errors().front(), 0);
    // restored by title: the saved record has no handle to miss
    EXPECT_FALSE(logged(QStringLiteral("is no longer available")));
    EXPECT_TRUE(logged(QStringLiteral("title matched")));
    ASSERT_TRUE(testsupport::waitFor([&] { return frames(source) > 2; }));

    pw.command(QStringLiteral("destroy w"));
    ASSERT_TRUE(testsupport::waitFor([&] { return logged(QStringLiteral("has been destroyed, waiting...")); }, 4000));
    // The first open already logged "title matched"; without this the wait below would end at
    // once.
    testsupport::clearCapturedLogs();
    QElapsedTimer sinceReturn;
    sinceReturn.start();
    ASSERT_NE(pw.open(QStringLiteral("w2"), 400, 300, QStringLiteral("Restarted Player")), 0u);
    ASSERT_TRUE(testsupport::waitFor([&] { return logged(QStringLiteral("title matched")); }, 6000));
    // The return must be noticed by the source's own repeated search, as nothing here tells it
    // that the window is back.
    EXPECT_LT(sinceReturn.elapsed(), 4000);
    // This may be -1 when no manager is in place yet, hence the second condition below that the
    // counter is above 0.
    const int before = counter(source);
    ASSERT_TRUE(testsupport::waitFor([&] { return counter(source) > before && counter(source) > 0; }));
}

// The composed output, watched frame by frame: whether any frame showed pure red (the
// other program's window) and whether the latest showed pure blue (ours).
struct OutputColours
{
    // The members are atomic because take runs in the renderer's frame callback while the test
    // polls them.
    std::atomic_int frames{0};
    std::atomic_int redFrames{0};
    std::atomic_bool blue{false};
    std::atomic_int counter{-1}; // of a 320x240 pattern window in the middle of 640x480

    // Reads one NV12 frame: w * h bytes of luma, then half as many bytes of U and V in turn. It
    // fits only the 640x480 scene with the window in its middle, because the places it samples are
    // fixed.
    void take(const uint8_t *nv12, int w, int h)
    {
        int value = 0;
        // The window's left edge is at (640 - 320) / 2 = 160 and its top at 120. Its counter is 16
        // cells of 20 pixels, highest bit first, each sampled in its middle: bit 0 at x 170, bit
        // 15 at x 470, all on row 180. A bright cell is a 1, so only the last two cells bright
        // gives 3.
        for (int bit = 0; bit < 16; ++bit)
            value = (value << 1) | (nv12[size_t(120 + 60) * size_t(w) + size_t(160 + bit * 20 + 10)] > 128 ? 1 : 0);
        counter = value;
        const uint8_t *uv = nv12 + size_t(w) * size_t(h);
        bool red = false, sawBlue = false;
        // Step two bytes at a time, U first and then V. In BT.601 pure red is about U 90 and V
        // 240, pure blue about U 240 and V 110, so neither colour passes the other's test. One
        // matching pair is enough.
        for (size_t i = 0; i + 1 < size_t(w) * size_t(h) / 2; i += 2) {
            red = red || (uv[i + 1] > 200 && uv[i] < 120);
            sawBlue = sawBlue || (uv[i] > 200 && uv[i + 1] < 140);
        }
        // This total is never lowered, so a single red frame is still seen at the end of the test,
        // whereas blue is replaced with every frame.
        redFrames += red ? 1 : 0;
        blue = sawBlue;
        // Raised last, so a reader that sees the new count also sees the colours of that frame.
        ++frames;
    }
};

TEST_F(CaptureWatchTest, ReusedWindowIdNeverStreamsAnotherProgramsWindow)
{
    OutputColours output;
    renderer->setFrameCallback([&output](void *data, int w, int h, quint64, bool) {
        output.take(static_cast<const uint8_t *>(data), w, h);
    });
    // Held by pointer so that it stays apart from the two later programs; its process is ended
    // with quit while the object lives on.
    auto slides = std::make_unique<PatternWindows>();
    ASSERT_TRUE(slides->isRunning());
    const uintptr_t handle = slides->open(QStringLiteral("s"), 320, 240, QStringLiteral("Public Slides"));
    ASSERT_NE(handle, 0u);
    slides->command(QStringLiteral("colour s 0000ff"));
    QJsonObject config = windowConfig(QStringLiteral("Public Slides"));
    // The position is the middle of the 640x480 scene, where OutputColours expects the counter
    // cells.
    renderer->loadInputSources(QJsonArray{QJsonObject{{QStringLiteral("prototype"), QStringLiteral("Spectrel")},
                                                      {QStringLiteral("type"), 2},
                                                      {QStringLiteral("position"), QJsonArray{320, 240, 0}},
                                                      {QStringLiteral("captureConfig"), config}}});
    ASSERT_TRUE(testsupport::waitFor([&] { return !errors().empty(); }));
    EXPECT_EQ(errors().front(), 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return output.blue.load(); }));
    // what is drawn follows the window, frame by frame
    const int first = output.counter.load();
    ASSERT_TRUE(testsupport::waitFor([&] { return output.counter.load() > first + 3; }));

    // The slides' program quits and another program starts at once and gets its id
    const QString other = QDir(testsupport::scratchDir()).filePath(QStringLiteral("notesapp"));
    // QFile::copy does not overwrite, so a copy left from an earlier run would make it fail.
    QFile::remove(other);
    ASSERT_TRUE(QFile::copy(PatternWindows::patternwinPath(), other));
    testsupport::clearCapturedLogs();
    slides->quit();
    // The copied program is told to take the old window's id, written in hexadecimal. The check on
    // open below confirms that the id really is in use again; otherwise the test would prove
    // nothing.
    PatternWindows notes(other, {QStringLiteral("--xid"), QString::number(handle, 16)});
    ASSERT_TRUE(notes.isRunning());
    ASSERT_EQ(notes.open(QStringLiteral("n"), 320, 240, QStringLiteral("Secret")), handle);
    // Red stands for the other program's window, so one captured frame of it would raise
    // redFrames.
    notes.command(QStringLiteral("colour n ff0000"));
    const int framesAtReuse = output.frames.load();

    // parked although a window of that id exists, and never captured by its id
    ASSERT_TRUE(testsupport::waitFor([&] { return logged(QStringLiteral("has been destroyed, waiting...")); }, 3000));
    // The condition never holds, so this simply lets 3500 ms go by.
    testsupport::waitFor([] { return false; }, 3500); // past one retry
    // The output must go on while the source is parked. A stalled renderer would also show no red,
    // and the test would then pass for the wrong reason.
    EXPECT_GT(output.frames.load(), framesAtReuse + 60);
    EXPECT_FALSE(logged(QStringLiteral("handle matched")));

    // the slides' program starts again: found by its title within one retry period
    PatternWindows again;
    ASSERT_TRUE(again.isRunning());
    QElapsedTimer sinceReturn;
    sinceReturn.start();
    ASSERT_NE(again.open(QStringLiteral("s"), 320, 240, QStringLiteral("Public Slides")), 0u);
    again.command(QStringLiteral("colour s 0000ff"));
    // Cleared so that the wait below needs a frame composed from now on to show the slides again.
    output.blue = false;
    ASSERT_TRUE(testsupport::waitFor([&] { return logged(QStringLiteral("title matched")) && output.blue.load(); }, 5000));
    EXPECT_LT(sinceReturn.elapsed(), 3500);
    // Covers every frame since the callback was set, including those between the quit and the
    // return.
    EXPECT_EQ(output.redFrames.load(), 0);
    // The callback refers to output, a local that ends before TearDown resets the renderer, so it
    // has to be removed here.
    renderer->setFrameCallback(nullptr);
}

// A window that paints nothing new brings no new capture: every pass after its first
// picture sends that picture again to the push, and the renderer's profile says how many.
TEST_F(CaptureWatchTest, AStillWindowsPicturesAreCountedAsRepeated)
{
    PatternWindows still(PatternWindows::patternwinPath(), {QStringLiteral("--interval"), QStringLiteral("600000")});
    ASSERT_TRUE(still.isRunning());
    std::atomic<int> sent{0};
    renderer->setFrameCallback([&sent](void *, int, int, quint64, bool) { ++sent; });
    ASSERT_NE(still.open(QStringLiteral("s"), 320, 240, QStringLiteral("Still Player")), 0u);
    Spectrel *source = restore(windowConfig(QStringLiteral("Still Player")));
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return !errors().empty(); }));
    EXPECT_EQ(errors().front(), 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return frames(source) > 0; }));
    // Lets the frames around the first picture pass, and the log is then cleared, so that the
    // opening does not count in the profile read below.
    QTest::qWait(300);
    testsupport::clearCapturedLogs();
    // Two lines are awaited and the last is used, because the first may cover a period that began
    // before the log was cleared.
    ASSERT_TRUE(testsupport::waitFor([] { return testsupport::logLines(QStringLiteral("[RenderProfile]")).size() >= 2; },
                                     5000));
    const QString line = testsupport::logLines(QStringLiteral("[RenderProfile]")).last();
    // Takes two numbers from the line: "frames=30 ... repeated=29" gives 30 and 29.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("frames=(\\d+) .* repeated=(\\d+)")).match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    const int framesSent = m.captured(1).toInt();
    EXPECT_GT(framesSent, 0);
    // Two frames may be something other than repeats: with 30 sent, at least 28 must be counted as
    // repeated.
    EXPECT_GE(m.captured(2).toInt(), framesSent - 2) << line.toStdString();
    EXPECT_GT(sent.load(), 0);
    renderer->setFrameCallback(nullptr);
}

TEST_F(CaptureWatchTest, WindowGoneBeforeItsOpenReportsFailure)
{
    PatternWindows pw;
    ASSERT_TRUE(pw.isRunning());
    ASSERT_NE(pw.open(QStringLiteral("gone"), 320, 240, QStringLiteral("Vanishing Window")), 0u);
    // Looks the window up by title and gives its record as a QVariant, or an invalid one when it
    // is not listed. The same lambda serves to wait for the window to appear and to be gone.
    auto listed = [] {
        for (const LegacyCapture::Window &w : LegacyCapture::getWindows())
            if (w.title == QLatin1String("Vanishing Window"))
                return QVariant::fromValue(w);
        return QVariant();
    };
    // Holds a copy of the record, which stays usable as a stale target after the window has been
    // destroyed.
    QVariant target;
    ASSERT_TRUE(testsupport::waitFor([&] { return (target = listed()).isValid(); }));
    pw.command(QStringLiteral("destroy gone"));
    // The open must come after the window is really gone, or it could still succeed.
    ASSERT_TRUE(testsupport::waitFor([&] { return !listed().isValid(); }));

    // the capture dialog's open of a target the user picked from a stale list
    auto *source = new Spectrel;
    // Added before the open, because the result is read from the renderer's signal.
    renderer->addInputSource(source);
    source->openWindow(target, false, true);
    ASSERT_TRUE(testsupport::waitFor([&] { return !errors().empty(); }));
    // Success is reported as 0 in the other tests, so the failed open must arrive as -1 and not be
    // left without a report.
    EXPECT_EQ(errors().front(), -1);
}

TEST_F(CaptureWatchTest, IconifiedWindowStaysTargetWithdrawnIsParked)
{
    PatternWindows pw;
    ASSERT_TRUE(pw.isRunning());
    ASSERT_NE(pw.open(QStringLiteral("i"), 320, 240, QStringLiteral("Minimized Player")), 0u);
    Spectrel *source = restore(windowConfig(QStringLiteral("Minimized Player")));
    ASSERT_TRUE(testsupport::waitFor([&] { return !errors().empty(); }));
    ASSERT_TRUE(testsupport::waitFor([&] { return frames(source) > 0; })) << "no first picture";
    pw.command(QStringLiteral("iconify i"));
    // A missing log line means something only after the watch has had time to look, so the full
    // 2500 ms are waited out.
    testsupport::waitFor([] { return false; }, 2500);
    EXPECT_FALSE(logged(QStringLiteral("has been destroyed")));
    EXPECT_NE(frames(source), 0u);   // still has its manager and last picture
    // Unlike the iconified window, a hidden one counts as gone, although its program is still
    // running.
    pw.command(QStringLiteral("hide i"));
    EXPECT_TRUE(testsupport::waitFor([&] { return logged(QStringLiteral("has been destroyed, waiting...")); }, 3000));
}

TEST_F(CaptureWatchTest, RemovedMonitorIsReportedAndResumes)
{
    // Taken from the system before the override is set and copied into it, so the monitor can come
    // back exactly as it was.
    const std::vector<LegacyCapture::Monitor> real = LegacyCapture::systemMonitors();
    ASSERT_FALSE(real.empty());
    // Shared with the override, which stays installed until TearDown, after this test's locals are
    // gone. It is atomic because the list may be asked for on another thread.
    auto present = std::make_shared<std::atomic_bool>(true);
    LegacyCapture::setMonitorListOverride([real, present] {
        return present->load() ? real : std::vector<LegacyCapture::Monitor>();
    });
    PatternWindows pw;
    ASSERT_NE(pw.open(QStringLiteral("m"), 320, 240, QStringLiteral("On Screen")), 0u);
    // The title here is the monitor's name, with neither program nor class, so the restore looks
    // for a monitor.
    Spectrel *source = restore({{QStringLiteral("title"), real.front().name}, {QStringLiteral("cursor"), true}});
    ASSERT_TRUE(testsupport::waitFor([&] { return !errors().empty(); }));
    EXPECT_EQ(errors().front(), 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return frames(source) > 1; }));

    *present = false;
    ASSERT_TRUE(testsupport::waitFor([&] { return logged(QStringLiteral("has been removed(")); }, 3000));
    // A second message from a later attempt: the source must go on searching after it has reported
    // the removal.
    EXPECT_TRUE(testsupport::waitFor([&] { return logged(QStringLiteral("can not find capture monitor ")); }, 5000));
    *present = true;
    ASSERT_TRUE(testsupport::waitFor([&] { return logged(QStringLiteral("capture monitor ")) && frames(source) > 1; }, 6000));
}

TEST_F(CaptureWatchTest, SoftwareCursorIsPlacedWhereTheTestInputMovedIt)
{
    const std::vector<LegacyCapture::Monitor> monitors = LegacyCapture::getMonitors();
    ASSERT_FALSE(monitors.empty());
    Spectrel *source = restore({{QStringLiteral("title"), monitors.front().name}, {QStringLiteral("cursor"), true}});
    ASSERT_TRUE(testsupport::waitFor([&] { return !errors().empty(); }));

    // A connection of the test's own, so that the pointer is moved from outside the capture.
    xcb_connection_t *conn = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(conn));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    xcb_test_fake_input(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, 500, 400, 0);
    xcb_flush(conn);
    // Asking for a reply makes the server handle the requests sent before it, so the motion has
    // taken effect before the connection closes.
    free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    xcb_disconnect(conn);

    CursorPlacement placed;
    bool ok = false;
    // The placement is filled in on the render thread. onRenderThread returns after that is done,
    // so placed and ok can be read here without a lock.
    ASSERT_TRUE(testsupport::waitFor([&] {
        onRenderThread([&] {
            QSharedPointer<CaptureManager> m = source->captureManager();
            ok = m && m->cursorPlacement(placed);
        });
        return ok && placed.x == 500.f;
    }));
    EXPECT_EQ(placed.x, 500.f - monitors.front().left);
    EXPECT_EQ(placed.y, 400.f - monitors.front().top);
    ASSERT_NE(placed.texture, nullptr);
    EXPECT_GT(placed.texture->width(), 0);
    // The hotspot must lie inside the cursor's picture: with a width of 24 it may run from 0 to
    // just under 24.
    EXPECT_GE(placed.hotspotX, 0.f);
    EXPECT_LT(placed.hotspotX, float(placed.texture->width()));
}

// A monitor fitted to the whole scene, alone or with a window over its corner, is
// scaled and converted in memory, never drawn by GL: the push gets the picture GL
// composes and packs, the cursor included.
class MonitorInMemory : public CaptureWatchTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MonitorInMemory, ScaledInMemoryAsGlComposesIt)
{
    const bool withWindow = GetParam();
    PatternWindows still(PatternWindows::patternwinPath(), {QStringLiteral("--interval"), QStringLiteral("600000")});
    ASSERT_TRUE(still.isRunning());
    ASSERT_NE(still.open(QStringLiteral("s"), 400, 300, QStringLiteral("Scaled Player")), 0u);
    still.command(QStringLiteral("colour s 3060c0"));
    const std::vector<LegacyCapture::Monitor> monitors = LegacyCapture::getMonitors();
    ASSERT_FALSE(monitors.empty());
    // Half the monitor's size, with the lowest bit cleared because 4:2:0 needs even sides:
    // 1920x1080 gives 960x540, and a width of 1366 gives 683 and then 682.
    const int sw = (monitors.front().width / 2) & ~1, sh = (monitors.front().height / 2) & ~1;
    renderer->setSceneSize(Graphics::Vector2(float(sw), float(sh)));
    // the pointer over the black screen beside the window, where its cursor stands out
    xcb_connection_t *conn = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(conn));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    // At half scale this point falls on 350, 250 in the scene, which is where brightest looks for
    // the cursor further down.
    const int px = monitors.front().left + 700, py = monitors.front().top + 500;
    xcb_test_fake_input(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(px), int16_t(py), 0);
    xcb_flush(conn);
    // Waits until the server has handled the motion, so the pointer is in place before the capture
    // starts.
    free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    xcb_disconnect(conn);

    const QJsonObject monitor{{QStringLiteral("title"), monitors.front().name}, {QStringLiteral("cursor"), true}};
    Spectrel *source = restore(monitor);
    Spectrel *window = nullptr;
    if (withWindow) {
        auto capture = [](const QJsonObject &config) {
            return QJsonObject{{QStringLiteral("prototype"), QStringLiteral("Spectrel")},
                               {QStringLiteral("type"), 2},
                               {QStringLiteral("captureConfig"), config}};
        };
        // Loads both sources at once. The check for two infos shows that the source restored above
        // has been replaced, so its pointer is no longer used and both are looked up again by id,
        // in the order of the array.
        renderer->loadInputSources(QJsonArray{capture(monitor), capture(windowConfig(QStringLiteral("Scaled Player")))});
        const auto infos = renderer->inputSourceInfos();
        ASSERT_EQ(infos.size(), 2);
        source = static_cast<Spectrel *>(renderer->findInputSource(infos.at(0).id));
        window = static_cast<Spectrel *>(renderer->findInputSource(infos.at(1).id));
        ASSERT_TRUE(testsupport::waitFor([&] { return frames(window) > 0; }));
    }
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return frames(source) > 0; }));
    // The transforms are set on the render thread, which composes with them, so no frame sees a
    // scale without its position.
    onRenderThread([&] {
        // A 1920x1080 picture at half scale is 960x540, and centred on 480, 270 it covers the
        // scene exactly.
        source->transform()->setScale(Graphics::Vector3(0.5f, 0.5f, 1));
        source->transform()->setPosition(Graphics::Vector3(float(sw) / 2, float(sh) / 2, 0));
        // the 400x300 window at a quarter of its size in the scene's top left corner
        if (window) {
            window->transform()->setScale(Graphics::Vector3(0.25f, 0.25f, 1));
            window->transform()->setPosition(Graphics::Vector3(70, 50, 0));
        }
    });
    std::mutex mutex;
    std::vector<uint8_t> last;
    std::atomic<int> sent{0};
    renderer->setFrameCallback([&](void *data, int w, int h, quint64, bool) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto *p = static_cast<const uint8_t *>(data);
        // An NV12 frame is the luma plus half as much chroma: 960x540 gives 777600 bytes. It is
        // copied because the test reads it after the callback has returned.
        last.assign(p, p + size_t(w) * size_t(h) * 3 / 2);
        ++sent;
    });
    // a few frames after the packing is chosen, the picture of that packing
    auto pictureOf = [&](RenderThread::FramePacking packing) {
        renderer->setFramePacking(packing);
        // Read after the packing is set. More than six further frames must pass, so pictures
        // already on their way with the previous packing are not taken for the new one.
        const int from = sent.load();
        testsupport::waitFor([&] { return sent.load() > from + 6; });
        std::lock_guard<std::mutex> lock(mutex);
        return last;
    };
    testsupport::clearCapturedLogs();
    // The picture GL composes is taken first, as the reference for the one made in memory.
    const std::vector<uint8_t> gl = pictureOf(RenderThread::FramePacking::Cpu);
    const std::vector<uint8_t> memory = pictureOf(RenderThread::FramePacking::Memory);
    // The callback refers to locals of this test, so it must be gone before they are.
    renderer->setFrameCallback(nullptr);
    // Without this line in the log, two pictures drawn by GL could be compared with each other and
    // would agree.
    EXPECT_TRUE(logged(QStringLiteral("scene made in memory=1")));
    ASSERT_EQ(gl.size(), size_t(sw) * size_t(sh) * 3 / 2);
    ASSERT_EQ(memory.size(), gl.size());
    double sum = 0;
    size_t far = 0;
    for (size_t i = 0; i < gl.size(); ++i) {
        // Subtracted as int, since a difference of unsigned bytes could not show which is larger:
        // 10 and 12 give -2, then 2.
        const int d = std::abs(int(gl[i]) - int(memory[i]));
        sum += d;
        far += d > 24 ? 1 : 0;
    }
    // Two limits: the mean catches a slight shift over the whole picture, the share of large
    // differences catches edges in the wrong place. At 960x540, 0.002 of the 777600 samples allows
    // 1555 of them.
    EXPECT_LT(sum / double(gl.size()), 1.0);
    EXPECT_LT(double(far) / double(gl.size()), 0.002) << far << " samples differ by more than 24";
    // the window's colour where it is, the cursor where the pointer is, in both
    const uint8_t windowLuma = gl[size_t(110) * size_t(sw) + 100];
    EXPECT_GT(windowLuma, 60);
    EXPECT_NEAR(int(memory[size_t(110) * size_t(sw) + 100]), int(windowLuma), 2);
    // Finds the highest luma in the 16x16 square around the pointer. A cursor missing from that
    // square would change at most 256 luma and 128 chroma bytes, fewer than the 1555 allowed above
    // at 960x540, so it needs a check of its own.
    auto brightest = [&](const std::vector<uint8_t> &y) {
        int most = 0;
        for (int row = 250 - 8; row < 250 + 8; ++row)
            for (int col = 350 - 8; col < 350 + 8; ++col)
                most = std::max(most, int(y[size_t(row) * size_t(sw) + size_t(col)]));
        return most;
    };
    EXPECT_GT(brightest(gl), 100) << "no cursor in the composed picture";
    EXPECT_GT(brightest(memory), 100) << "no cursor in the picture made in memory";
}

// Runs the test once with the monitor alone and once with the window over it, and the lambda gives
// the two cases readable names.
INSTANTIATE_TEST_SUITE_P(Scenes, MonitorInMemory, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &caseInfo) {
                             return std::string(caseInfo.param ? "withAWindow" : "alone");
                         });

} // namespace
