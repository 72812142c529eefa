#include "RendererTestSupport.h"

#include "platform/graphics/Display.h"
#include "platform/graphics/FenceSync.h"
#include "platform/graphics/Pipeline.h"
#include "platform/utility/PerfCounter.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Graphics::RenderThread;

QImage solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGBA8888);
    img.fill(c);
    return img;
}

TEST(RenderThread, FrameCallbackRunsAtTheFrameInterval)
{
    RenderThread renderer(nullptr, smallScene(320, 180));
    renderer.addInputSource(new PatternSource(solid(320, 180, Qt::red)));
    std::atomic<int> frames{0};
    std::atomic<quint64> lastStamp{0};
    std::atomic<bool> monotonic{true};
    renderer.setFrameCallback([&](void *, int, int, quint64 ts, bool) {
        if (ts < lastStamp.load())
            monotonic = false;
        lastStamp = ts;
        ++frames;
    });
    testsupport::waitFor([&] { return frames.load() > 0; });
    const int start = frames.load();
    QElapsedTimer timer;
    timer.start();
    testsupport::waitFor([&] { return timer.elapsed() >= 5000; }, 6000);
    const int counted = frames.load() - start;
    const double expected = double(timer.elapsed()) / 1000.0 * 30.0;
    renderer.setFrameCallback(nullptr);
    EXPECT_NEAR(counted, expected, expected * 0.05);
    EXPECT_TRUE(monotonic.load());
    // the timestamp is milliseconds of the monotonic clock
    EXPECT_NEAR(double(lastStamp.load()), double(PerfCounter::nanoSeconds() / 1000000ull), 2000.0);
}

// A source whose passes now and then run long, as on a loaded machine
class StallingSource : public PatternSource
{
public:
    using PatternSource::PatternSource;
    void render() override
    {
        PatternSource::render();
        // every seventh pass runs past its slot, every third wakes a little late
        ++m_pass;
        if (m_pass % 7 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(45 + (m_pass % 3) * 20));
        else if (m_pass % 3 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(21));
    }

private:
    int m_pass = 0;
};

TEST(RenderThread, LatePassesKeepEveryFrameOnItsOwnSlot)
{
    RenderThread renderer(nullptr, smallScene(64, 32));
    renderer.addInputSource(new StallingSource(solid(64, 32, Qt::red)));
    std::mutex mutex;
    std::vector<quint64> stamps;
    renderer.setFrameCallback([&](void *, int, int, quint64 ts, bool) {
        std::lock_guard<std::mutex> lock(mutex);
        stamps.push_back(ts);
    });
    testsupport::waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return stamps.size() >= 90;
    }, 20000);
    renderer.setFrameCallback(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(stamps.size(), 90u);
    // The push maps a stamp to slot round((ts - first) / 33.3 ms): every stamp must sit
    // on the grid and take a slot of its own.
    const double slotMs = 1000.0 / 30.0;
    int previous = -1, skipped = 0;
    for (quint64 ts : stamps) {
        const double at = double(ts - stamps.front()) / slotMs;
        const int slot = int(std::lround(at));
        EXPECT_NEAR(at, double(slot), 0.05) << "stamp off the frame grid ts=" << ts;
        EXPECT_GT(slot, previous) << "two frames in one slot ts=" << ts;
        skipped += slot - previous - 1;
        previous = slot;
    }
    // the long passes leave slots empty; the rest are all drawn
    EXPECT_GT(skipped, 0);
    EXPECT_LT(skipped, int(stamps.size()));
}

// A still picture that says when it has something new, and counts its draws
class StillSource : public PatternSource
{
public:
    using PatternSource::PatternSource;
    bool hasNewFrame() override { return fresh.exchange(false); }
    void render() override
    {
        PatternSource::render();
        ++draws;
    }
    std::atomic<bool> fresh{true};
    std::atomic<int> draws{0};
};

TEST(RenderThread, StillSceneIsComposedOnceAndStillSentEveryFrame)
{
    RenderThread renderer(nullptr, smallScene(64, 32));
    auto *still = new StillSource(solid(64, 32, Qt::red));
    renderer.addInputSource(still);
    std::mutex mutex;
    std::vector<uint8_t> first, last;
    std::atomic<int> frames{0};
    renderer.setFrameCallback([&](void *data, int w, int h, quint64, bool) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto *p = static_cast<const uint8_t *>(data);
        last.assign(p, p + size_t(w) * size_t(h) * 3 / 2);
        if (first.empty())
            first = last;
        ++frames;
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return frames.load() > 3; }));
    const int drawsThen = still->draws.load();
    const int framesThen = frames.load();
    const quint64 passesThen = renderer.frameCount();
    QElapsedTimer timer;
    timer.start();
    testsupport::waitFor([&] { return timer.elapsed() >= 1000; }, 2000);
    // the push still gets a frame on every pass, all of the one picture
    const int passes = int(renderer.frameCount() - passesThen);
    EXPECT_GE(passes, 5);
    EXPECT_GE(frames.load() - framesThen, passes - 2);
    EXPECT_EQ(still->draws.load(), drawsThen);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(first, last);
    }
    // a new frame of the source, or a change of the scene, composes again
    still->fresh = true;
    ASSERT_TRUE(testsupport::waitFor([&] { return still->draws.load() == drawsThen + 1; }));
    renderer.setInputSourceVisible(still->id(), false);
    renderer.setInputSourceVisible(still->id(), true);
    still->transform()->setPosition(Graphics::Vector3(20, 16, 0));
    ASSERT_TRUE(testsupport::waitFor([&] { return still->draws.load() >= drawsThen + 2; }));
    // the packed picture reaches the push on a later pass
    EXPECT_TRUE(testsupport::waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return first != last;
    })) << "the moved picture was not sent";
    renderer.setFrameCallback(nullptr);
}

// A still picture whose new frames carry a chosen capture time
class CapturedSource : public StillSource
{
public:
    using StillSource::StillSource;
    quint64 pictureTime() const override { return captured.load(); }
    std::atomic<quint64> captured{0};
};

// A frame that reaches the renderer after the pass of the slot it was captured in takes
// that slot, in place of the repeat the pass made; one captured later leaves the repeat
// where it is. Either way no slot is handed on twice.
TEST(RenderThread, APictureGoesOutOnTheSlotItWasCapturedIn)
{
    RenderThread renderer(nullptr, smallScene(64, 32));
    auto *source = new CapturedSource(solid(64, 32, Qt::red));
    renderer.addInputSource(source);
    std::mutex mutex;
    struct Sent
    {
        quint64 ts;
        bool repeat;
    };
    std::vector<Sent> sent;
    renderer.setFrameCallback([&](void *, int, int, quint64 ts, bool repeat) {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back({ts, repeat});
    });
    const auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    };
    const auto slotsBeforeTheNewPicture = [&](size_t from) {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = std::max<size_t>(from, 1); i < sent.size(); ++i)
            if (!sent[i].repeat)
                return std::lround(double(sent[i].ts - sent[i - 1].ts) * 30.0 / 1000.0);
        return -1L;
    };
    const struct {
        const char *name;
        bool early;       // captured before the held slot began
        long slotsBefore; // from the frame handed on before it
    } cases[] = {{"captured in the repeated slot", true, 2}, {"captured after it", false, 1}};
    for (const auto &c : cases) {
        ASSERT_TRUE(testsupport::waitFor([&] { return count() > 5; }));
        // a still scene for a few passes, so the last pass was a repeat
        const size_t from = count() + 3;
        ASSERT_TRUE(testsupport::waitFor([&] { return count() > from; }));
        source->captured = c.early ? source->captured.load() + 1 : PerfCounter::nanoSeconds();
        source->fresh = true;
        ASSERT_TRUE(testsupport::waitFor([&] { return slotsBeforeTheNewPicture(from) >= 0; })) << c.name;
        EXPECT_EQ(slotsBeforeTheNewPicture(from), c.slotsBefore) << c.name;
    }
    renderer.setFrameCallback(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_GT(sent[i].ts, sent[i - 1].ts) << "two frames in one slot";
}

// Nothing shows the scene and nothing sends it: it is not composed, however often its
// source brings a new picture, until the push takes pictures.
TEST(RenderThread, NoPictureIsComposedThatNobodyShowsOrSends)
{
    RenderThread renderer(nullptr, smallScene(64, 32));
    auto *still = new StillSource(solid(64, 32, Qt::red));
    renderer.addInputSource(still);
    auto passes = [&](int n) {
        const quint64 from = renderer.frameCount();
        testsupport::waitFor([&] { return renderer.frameCount() >= from + quint64(n); });
    };
    for (int i = 0; i < 5; ++i) {
        still->fresh = true;
        passes(2);
    }
    EXPECT_EQ(still->draws.load(), 0);
    std::atomic<int> frames{0};
    renderer.setFrameCallback([&](void *, int, int, quint64, bool) { ++frames; });
    ASSERT_TRUE(testsupport::waitFor([&] { return frames.load() > 2; }));
    EXPECT_GE(still->draws.load(), 1) << "not composed for the push";
    renderer.setFrameCallback(nullptr);
    passes(2);
    const int drawsThen = still->draws.load();
    for (int i = 0; i < 5; ++i) {
        still->fresh = true;
        passes(2);
    }
    EXPECT_EQ(still->draws.load(), drawsThen);
}

TEST(RenderThread, AsyncCallRunsOffTheRenderThreadAndReturnsItsResult)
{
    RenderThread renderer(nullptr, smallScene(64, 32));
    auto *source = new PatternSource(solid(64, 32, Qt::blue));
    AsyncInputSourceFunc func = [] { return QVariant(42); };
    source->pendingCall = source->postCommand({3, {QVariant::fromValue(func)}});
    // a stale sequence number is posted too: it must not count
    source->postCommand({4, {source->pendingCall + 1000, QVariant(7)}});
    renderer.addInputSource(source);
    ASSERT_TRUE(testsupport::waitFor([&] { return source->asyncResults == 1; }));
    EXPECT_EQ(source->lastAsyncResult.toInt(), 42);
}

TEST(RenderThread, SourcesKeepOrderVisibilityAndStacking)
{
    RenderThread renderer(nullptr, smallScene(64, 32));
    auto *a = new PatternSource(solid(8, 8, Qt::red));
    auto *b = new PatternSource(solid(8, 8, Qt::green));
    auto *c = new PatternSource(solid(8, 8, Qt::blue));
    for (auto *s : {a, b, c})
        renderer.addInputSource(s);
    EXPECT_EQ(renderer.findInputSource(b->id()), b);
    EXPECT_EQ(renderer.findInputSource(9999), nullptr);
    EXPECT_EQ(renderer.stackInputSource(a->id(), INT_MAX), 2);
    EXPECT_EQ(renderer.stackInputSource(a->id(), 1), 0);
    EXPECT_EQ(renderer.stackInputSource(c->id(), INT_MIN), -1);
    renderer.setInputSourceVisible(b->id(), false);
    renderer.setInputSourceLocked(c->id(), true);
    const auto infos = renderer.inputSourceInfos();
    ASSERT_EQ(infos.size(), 3);
    EXPECT_EQ(infos[0].id, c->id());
    EXPECT_TRUE(infos[0].locked);
    EXPECT_EQ(infos[1].id, b->id());
    EXPECT_FALSE(infos[1].visible);
    EXPECT_EQ(infos[2].id, a->id());
    renderer.clearInputSources();
    EXPECT_TRUE(renderer.inputSourceInfos().isEmpty());
}

TEST(RenderThread, FenceWaitOnAnEmptyFenceIsFalse)
{
    Graphics::FenceSync fence;
    EXPECT_FALSE(fence.wait());
    EXPECT_TRUE(fence.isEmpty());
}

TEST(Display, EditDisplaySelectsMovesAndRemovesASource)
{
    RenderThread renderer(nullptr, smallScene(200, 100));
    auto *source = new PatternSource(solid(40, 20, Qt::red));
    source->transform()->setPosition(Graphics::Vector3(50, 50, 0));
    renderer.addInputSource(source);
    Graphics::DisplayInitParams params;
    params.width = 400;
    params.height = 200;
    params.swapChainBuffers = 2;
    Graphics::Display display(params, [] {
        Graphics::Pipeline::clear(3, Graphics::Vector4(0, 0, 0, 0), 1.f, 0);
    });
    ASSERT_TRUE(testsupport::waitFor([&] {
        const QImage f = display.grabFrame();
        return !f.isNull() && f.pixelColor(100, 100).red() > 200;
    }));
    // a press on the source (view is twice the scene) selects it and a drag moves it
    Graphics::MouseEvent press;
    press.x = 100;
    press.y = 100;
    press.button = 1;
    display.onMousePress(&press);
    EXPECT_EQ(press.selection, source->id());
    EXPECT_EQ(press.cursor, 9);
    Graphics::MouseEvent move = press;
    move.x = 200;
    move.y = 120;
    display.onMouseMove(&move);
    Graphics::MouseEvent release = move;
    display.onMouseRelease(&release);
    EXPECT_FALSE(release.showMenu);
    EXPECT_FLOAT_EQ(source->transform()->position().x, 100.f);
    EXPECT_FLOAT_EQ(source->transform()->position().y, 60.f);
    EXPECT_TRUE(renderer.hasInputSourceChanges());
    ASSERT_TRUE(testsupport::waitFor([&] {
        const QImage f = display.grabFrame();
        return !f.isNull() && f.pixelColor(200, 120).red() > 200 && f.pixelColor(100, 100).red() < 50;
    }));
    // a press on empty ground clears the selection; a right click opens the menu
    Graphics::MouseEvent empty;
    empty.x = 10;
    empty.y = 10;
    empty.button = 1;
    display.onMousePress(&empty);
    EXPECT_EQ(empty.selection, 0);
    Graphics::MouseEvent right;
    right.x = 200;
    right.y = 120;
    right.button = 2;
    display.onMousePress(&right);
    display.onMouseRelease(&right);
    EXPECT_TRUE(right.showMenu);
    Graphics::KeyEvent del;
    del.key = 0x01000007;
    display.onKeyPress(&del);
    EXPECT_EQ(del.removedId, source->id());
    EXPECT_EQ(del.selection, 0);
    EXPECT_TRUE(renderer.inputSourceInfos().isEmpty());
}

TEST(Display, RenderCallbackNeverRunsAfterTheDisplayIsGone)
{
    RenderThread renderer(nullptr, smallScene(64, 32));
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto *display = new Graphics::Display(Graphics::DisplayInitParams{0, 64, 32, 2, 0, 0},
                                          [calls] { ++*calls; });
    ASSERT_TRUE(testsupport::waitFor([&] { return calls->load() > 2; }));
    delete display;
    const int after = calls->load();
    const quint64 frame = renderer.frameCount();
    testsupport::waitFor([&] { return renderer.frameCount() > frame + 5; });
    EXPECT_EQ(calls->load(), after);
}

TEST(Display, WindowDisplayDrawsIntoANativeWindowAndOutlivesTheRenderer)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs X11";
    std::unique_ptr<Graphics::Display> display;
    QWidget widget;
    widget.setAttribute(Qt::WA_NativeWindow);
    widget.setAttribute(Qt::WA_PaintOnScreen);
    widget.resize(320, 180);
    widget.show();
    ASSERT_TRUE(testsupport::waitFor([&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); }));
    {
        RenderThread renderer(nullptr, smallScene(320, 180));
        renderer.addInputSource(new PatternSource(solid(320, 180, Qt::green)));
        auto calls = std::make_shared<std::atomic<int>>(0);
        Graphics::DisplayInitParams params{quintptr(widget.winId()), 320, 180, 2, 1, 0};
        display.reset(new Graphics::Display(params, [calls] {
            ++*calls;
            Graphics::Pipeline::clear(3, Graphics::Vector4(0, 0, 0, 0), 1.f, 0);
        }));
        ASSERT_TRUE(testsupport::waitFor([&] { return calls->load() > 5; }));
    }
    // the renderer is gone: every call does nothing
    display->select(1);
    EXPECT_EQ(display->removeSelection(), 0);
    EXPECT_EQ(display->stackSelection(1), 0);
    display.reset();
}

TEST(Display, HiddenWindowIsNotDrawnAndStillPictureOnlyNowAndThen)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs X11";
    QWidget widget;
    widget.setAttribute(Qt::WA_NativeWindow);
    widget.setAttribute(Qt::WA_PaintOnScreen);
    widget.resize(320, 180);
    widget.show();
    ASSERT_TRUE(testsupport::waitFor([&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); }));
    RenderThread renderer(nullptr, smallScene(320, 180));
    auto *still = new StillSource(solid(320, 180, Qt::green));
    renderer.addInputSource(still);
    auto calls = std::make_shared<std::atomic<int>>(0);
    Graphics::DisplayInitParams params{quintptr(widget.winId()), 320, 180, 2, 1, 0};
    Graphics::Display display(params, [calls] {
        ++*calls;
        Graphics::Pipeline::clear(3, Graphics::Vector4(0, 0, 0, 0), 1.f, 0);
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return calls->load() > 0; }));
    // a still picture is drawn again only now and then (an uncovered window heals)
    QElapsedTimer timer;
    timer.start();
    int before = calls->load();
    testsupport::waitFor([&] { return timer.elapsed() >= 1000; }, 2000);
    EXPECT_LE(calls->load() - before, 8);
    EXPECT_GE(calls->load() - before, 1);
    // hidden, it is not drawn at all, even when the scene changes
    widget.hide();
    display.resize(Graphics::Vector2(320, 180));
    // not drawn for a second, though the scene changes
    auto staysUndrawn = [&] {
        testsupport::waitFor([&] { return false; }, 700);
        before = calls->load();
        still->fresh = true;
        timer.restart();
        testsupport::waitFor([&] { return timer.elapsed() >= 1000; }, 2000);
        EXPECT_EQ(calls->load(), before);
    };
    staysUndrawn();
    // shown again, it is drawn at once
    widget.show();
    display.resize(Graphics::Vector2(320, 180));
    EXPECT_TRUE(testsupport::waitFor([&] { return calls->load() > before; }, 1000));

    // wholly covered by another window (a full-screen game), it is not drawn either
    QWidget cover;
    cover.setAttribute(Qt::WA_NativeWindow);
    cover.setGeometry(widget.frameGeometry().adjusted(-20, -20, 20, 20));
    cover.show();
    ASSERT_TRUE(testsupport::waitFor([&] { return cover.windowHandle() && cover.windowHandle()->isExposed(); }));
    staysUndrawn();
    // and drawn again as soon as it shows
    cover.hide();
    EXPECT_TRUE(testsupport::waitFor([&] { return calls->load() > before; }, 1000));
}

} // namespace
