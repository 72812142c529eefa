/*
 * Runs the capture against windows painted by a helper program and checks what may be captured and
 * what the pictures hold. findWindow ties an opened window's id to the record getWindows gives for
 * it, and that record starts a CaptureManager, which is then polled through latest or heldFrame
 * under its mutex. The windows carry a counter in their pixels, so a rising value proves new
 * pictures rather than repeats. Further tests cover records whose id or title no longer fits, a
 * direct Fenestrel session, and pictures held while the capture goes on.
 */
#include "sources/capture/CaptureManager.h"
#include "sources/capture/LegacyCapture.h"
#include "sources/capture/CaptureSource.h"
#include "sources/wgc/Fenestrel.h"
#include "sources/wgc/ShmFramePool.h"

#include "PatternWindows.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

namespace {

struct Frame
{
    int width = 0;
    int height = 0;
    int counter = -1;
    quint32 number = 0;
};

// Size, number and counter are read under one lock, so they describe the same picture. Separate
// calls to latest may see different pictures.
Frame latest(CaptureManager &m)
{
    QMutexLocker lock(&m.mutex);
    Frame f;
    f.width = m.width;
    f.height = m.height;
    f.number = m.frameCount;
    f.counter = decodeCounter(m.pixels(), m.width, m.height, m.stride);
    return f;
}

// Gives a reference to the current picture, not a copy, which is how a test holds one as the
// renderer would. The result is null until the first frame, but number is written in that case
// too, as 0.
CaptureFramePtr heldFrame(CaptureManager &m, quint32 *number = nullptr)
{
    QMutexLocker lock(&m.mutex);
    if (number)
        *number = m.frameCount;
    return m.frameCount ? m.frame : nullptr;
}

// Copies whole rows including any padding: 480 rows with a stride of 2560 give 1228800 bytes.
std::vector<uint8_t> bytesOf(const CaptureFrame &f)
{
    return std::vector<uint8_t>(f.data, f.data + size_t(f.height) * size_t(f.stride));
}

// The sizes are compared first, so memcmp never reads past the end of either buffer.
bool sameBytes(const CaptureFrame &f, const std::vector<uint8_t> &bytes)
{
    return bytes.size() == size_t(f.height) * size_t(f.stride) && std::memcmp(f.data, bytes.data(), bytes.size()) == 0;
}

// The result points into list, so the caller must keep that vector alive and unchanged for as long
// as it uses the record.
const LegacyCapture::Window *findWindow(const std::vector<LegacyCapture::Window> &list, uintptr_t handle)
{
    for (const LegacyCapture::Window &w : list)
        if (reinterpret_cast<uintptr_t>(w.handle) == handle)
            return &w;
    return nullptr;
}

TEST(CaptureTargetsTest, ListsMonitorsAndCapturableWindowsOnly)
{
    PatternWindows pw;
    ASSERT_TRUE(pw.isRunning());
    const uintptr_t normal = pw.open(QStringLiteral("a"), 320, 240, QStringLiteral("Listed \u200eWindow"));
    const uintptr_t tool = pw.open(QStringLiteral("t"), 120, 80, QStringLiteral("Tool Palette"), QStringLiteral("utility"));
    ASSERT_NE(normal, 0u);
    ASSERT_NE(tool, 0u);
    // A visible window of the test's own process, which the list must leave out just like the
    // utility window.
    QWidget own;
    own.setWindowTitle(QStringLiteral("Our Own Window"));
    own.resize(200, 100);
    own.show();
    testsupport::waitFor([&] { return own.isVisible(); });

    const std::vector<LegacyCapture::Monitor> monitors = LegacyCapture::getMonitors();
    ASSERT_FALSE(monitors.empty());
    EXPECT_FALSE(monitors.front().name.isEmpty());
    EXPECT_EQ(monitors.front().width, 1920);
    EXPECT_EQ(monitors.front().height, 1080);
    EXPECT_EQ(Spectrel::availableMonitors().front().name, Spectrel::monitorDisplayName(monitors.front().name));

    const std::vector<LegacyCapture::Window> windows = LegacyCapture::getWindows();
    const LegacyCapture::Window *listed = findWindow(windows, normal);
    ASSERT_NE(listed, nullptr);
    // the left-to-right mark is not part of the title
    EXPECT_EQ(listed->title, QStringLiteral("Listed Window"));
    EXPECT_EQ(listed->exe, QStringLiteral("patternwin"));
    EXPECT_EQ(listed->className, QStringLiteral("PatternClass"));
    EXPECT_EQ(listed->width, 320);
    EXPECT_EQ(listed->height, 240);
    EXPECT_EQ(findWindow(windows, tool), nullptr);
    EXPECT_EQ(findWindow(windows, uintptr_t(own.winId())), nullptr);
    for (const Spectrel::Window &row : Spectrel::availableWindows()) {
        if (reinterpret_cast<uintptr_t>(row.handle) == normal) {
            EXPECT_EQ(row.name, QStringLiteral("patternwin Listed Window"));
        }
    }

    // a minimized window is no longer listed but is still found by the search
    pw.command(QStringLiteral("iconify a"));
    EXPECT_EQ(findWindow(LegacyCapture::getWindows(), normal), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(LegacyCapture::matchTopLevelWindow(
                  QStringLiteral("PatternClass"), QStringLiteral("Listed Window"), QStringLiteral("patternwin"))),
              normal);
}

TEST(CaptureTargetsTest, DisplayNamesOfMonitors)
{
    // The device prefix is matched with its case, so the lower-case name comes back unchanged, and
    // a number of two digits is kept whole. A name without the prefix passes through.
    const struct { const char *device; const char *shown; } cases[] = {
        {"\\\\.\\DISPLAY2", "显示器-2"}, {"\\\\.\\DISPLAY12", "显示器-12"}, {"screen", "screen"},
        {"\\\\.\\display1", "\\\\.\\display1"}};
    for (const auto &c : cases)
        EXPECT_EQ(Spectrel::monitorDisplayName(QString::fromUtf8(c.device)), QString::fromUtf8(c.shown)) << c.device;
}

TEST(CaptureTargetsTest, CapturedWindowCarriesRisingCounterAndFollowsResize)
{
    PatternWindows pw;
    ASSERT_TRUE(pw.isRunning());
    const uintptr_t handle = pw.open(QStringLiteral("c"), 640, 480, QStringLiteral("Counter Window"));
    ASSERT_NE(handle, 0u);
    const LegacyCapture::Window *record = nullptr;
    // Declared outside the wait because record points into it. Each round replaces the list and
    // then looks the record up again, so the pointer never refers to an older list.
    std::vector<LegacyCapture::Window> list;
    ASSERT_TRUE(testsupport::waitFor([&] {
        list = LegacyCapture::getWindows();
        return (record = findWindow(list, handle)) != nullptr;
    }));

    CaptureManager manager;
    ASSERT_TRUE(manager.startWindow(*record, false));
    EXPECT_TRUE(manager.wgc != nullptr);
    std::vector<int> counters;
    ASSERT_TRUE(testsupport::waitFor([&] {
        const Frame f = latest(manager);
        // Only a change of counter is stored, so polling faster than the window paints adds
        // nothing: 5, 5, 6, 8 is kept as 5, 6, 8. Four entries therefore mean at least three
        // changes, and the sort check below catches an older picture coming after a newer one.
        if (f.number > 0 && (counters.empty() || counters.back() != f.counter))
            counters.push_back(f.counter);
        return counters.size() >= 4;
    }));
    EXPECT_TRUE(std::is_sorted(counters.begin(), counters.end()));
    EXPECT_EQ(latest(manager).width, 640);
    EXPECT_EQ(latest(manager).height, 480);

    // an odd size is made even for the 4:2:0 output
    pw.command(QStringLiteral("resize c 801 599"));
    ASSERT_TRUE(testsupport::waitFor([&] { return latest(manager).width == 800 && latest(manager).height == 598; }));
    const Frame resized = latest(manager);
    // A counter above the one read at the new size shows that pictures keep coming after the
    // resize, not just the one that brought the new size.
    ASSERT_TRUE(testsupport::waitFor([&] { return latest(manager).counter > resized.counter; }));
    EXPECT_EQ(latest(manager).width, 800);

    // the legacy path captures the same window
    CaptureManager legacy;
    // The record still holds the size from before the resize, so a copy is given the size the
    // window has now.
    LegacyCapture::Window again = *record;
    again.width = 801;
    again.height = 599;
    ASSERT_TRUE(legacy.startLegacyCapture(again, false));
    int first = -1;
    ASSERT_TRUE(testsupport::waitFor([&] {
        const Frame f = latest(legacy);
        if (f.number == 0)
            return false;
        // The first counter seen is the base. A later, higher one is needed, so a single picture
        // can't pass.
        if (first < 0)
            first = f.counter;
        return f.counter > first && f.width == 800;
    }));
}

// A window that never paints again reports no change: the picture a caller asks for
// still comes, as the studio does once a window's start has been checked.
TEST(CaptureTargetsTest, AStillWindowGivesAPictureWhenOneIsAskedFor)
{
    // The long interval keeps the window from painting again while the test runs.
    PatternWindows still(PatternWindows::patternwinPath(), {QStringLiteral("--interval"), QStringLiteral("600000")});
    ASSERT_TRUE(still.isRunning());
    const uintptr_t handle = still.open(QStringLiteral("s"), 320, 240, QStringLiteral("Still Window"));
    ASSERT_NE(handle, 0u);
    // Declared before the session, so it is destroyed after it and is still there for a callback
    // that comes while the session ends. It is atomic so that the test can poll it whichever
    // thread the callback runs on.
    std::atomic<int> count{0};
    Fenestrel session(33, [](const CaptureFramePtr &, void *user) { ++*static_cast<std::atomic<int> *>(user); },
                      &count);
    ASSERT_EQ(session.startWindow(reinterpret_cast<void *>(handle)), 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return count.load() > 0; }));
    // quiet for half a second: the window sends nothing of its own
    int quiet = -1;
    // Pictures from the start may still be on their way, so the wait repeats until the count is
    // the same before and after a pause. That count is the base, and the next rise can then be put
    // down to requestFrame.
    ASSERT_TRUE(testsupport::waitFor([&] {
        const int before = count.load();
        QThread::msleep(500);
        quiet = count.load();
        return quiet == before;
    }));
    session.requestFrame();
    EXPECT_TRUE(testsupport::waitFor([&] { return count.load() > quiet; }));
    EXPECT_FALSE(session.isTargetClosed());
}

TEST(CaptureTargetsTest, ReplacedWindowOfSameClassIsNotCapturedWithoutItsTitle)
{
    PatternWindows pw;
    ASSERT_TRUE(pw.isRunning());
    const uintptr_t other = pw.open(QStringLiteral("o"), 200, 200, QStringLiteral("Private Notes"));
    ASSERT_NE(other, 0u);
    // Class and program agree with the open window and only the title differs. A search content
    // with class and program would pick the wrong window here.
    LegacyCapture::Window gone;
    gone.handle = reinterpret_cast<void *>(uintptr_t(0x7fffff0));
    gone.className = QStringLiteral("PatternClass");
    gone.title = QStringLiteral("Public Slides");
    gone.exe = QStringLiteral("patternwin");
    gone.width = 200;
    gone.height = 200;
    CaptureManager manager;
    // The result is not checked, because a start that goes on waiting for its window would be fine
    // too. What counts is which window was chosen and that no picture comes.
    manager.startWindow(gone, false);
    EXPECT_NE(reinterpret_cast<uintptr_t>(manager.window), other);
    // Time for a wrongly started capture to deliver something; a frame number still at 0 means
    // that nothing was taken.
    QThread::msleep(300);
    EXPECT_EQ(latest(manager).number, 0u);
}

TEST(CaptureTargetsTest, HandleNamingAnotherWindowIsNeverCaptured)
{
    // the saved record's id now names another program's window, as after an id reuse
    PatternWindows pw;
    ASSERT_TRUE(pw.isRunning());
    const uintptr_t secret = pw.open(QStringLiteral("x"), 200, 200, QStringLiteral("Secret"));
    ASSERT_NE(secret, 0u);
    LegacyCapture::Window saved;
    // The id is valid and the class agrees, but title and program do not, so the id alone must not
    // be enough to start.
    saved.handle = reinterpret_cast<void *>(secret);
    saved.className = QStringLiteral("PatternClass");
    saved.title = QStringLiteral("Public Slides");
    saved.exe = QStringLiteral("slides");
    saved.width = 200;
    saved.height = 200;

    CaptureManager manager;
    EXPECT_FALSE(manager.startWindow(saved, false));
    // Neither engine may be left behind by the refused start.
    EXPECT_EQ(manager.wgc, nullptr);
    EXPECT_EQ(manager.legacy, nullptr);

    // the legacy engine checks the window itself before its first frame
    CaptureManager legacy;
    // The result is not checked here either: this engine shows its refusal later, through
    // isTargetClosed, and the number must still be 0 by then.
    legacy.startLegacyCapture(saved, false);
    ASSERT_TRUE(testsupport::waitFor([&] { return legacy.isTargetClosed(); }));
    EXPECT_EQ(latest(legacy).number, 0u);
}

// A picture the renderer holds is never grabbed into: the capture keeps running beside
// it, over a screen that changes every frame, and the held pixels stay as they were.
// With every shared-memory segment held the capture waits instead of grabbing into one,
// and goes on once they are let go.
TEST(CaptureTargetsTest, HeldPictureIsNeverOverwrittenByLaterGrabs)
{
    PatternWindows pw;
    ASSERT_TRUE(pw.isRunning());
    const uintptr_t handle = pw.open(QStringLiteral("h"), 640, 480, QStringLiteral("Held Window"));
    ASSERT_NE(handle, 0u);
    std::vector<LegacyCapture::Window> windows;
    const LegacyCapture::Window *window = nullptr;
    ASSERT_TRUE(testsupport::waitFor([&] {
        windows = LegacyCapture::getWindows();
        return (window = findWindow(windows, handle)) != nullptr;
    }));
    const std::vector<LegacyCapture::Monitor> monitors = LegacyCapture::getMonitors();
    ASSERT_FALSE(monitors.empty());
    const LegacyCapture::Monitor monitor = monitors.front();
    // Copied out of the list so that the cases below can all start from the same record.
    const LegacyCapture::Window target = *window;

    const struct
    {
        const char *path;
        // Starts the path under test. The session cases also ask for m.wgc, so a manager that fell
        // back to the legacy engine fails the case instead of testing that engine twice.
        std::function<bool(CaptureManager &)> start;
        bool pooled; // grabs into shared memory; plain reads get memory of their own each time
    } cases[] = {
        {"monitor session", [&](CaptureManager &m) { return m.startMonitor(monitor, false) && m.wgc; }, true},
        {"monitor legacy", [&](CaptureManager &m) { return m.startLegacyCapture(monitor, false); }, true},
        {"window session", [&](CaptureManager &m) { return m.startWindow(target, false) && m.wgc; }, true},
        {"window legacy", [&](CaptureManager &m) { return m.startLegacyCapture(target, false); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        CaptureManager manager;
        ASSERT_TRUE(c.start(manager));
        quint32 number = 0;
        ASSERT_TRUE(testsupport::waitFor([&] { return heldFrame(manager, &number) && number >= 2; }));

        // one picture held while the capture runs on
        CaptureFramePtr held = heldFrame(manager, &number);
        ASSERT_TRUE(held);
        // The reference for later: held is compared with this copy, which no capture can write to.
        const std::vector<uint8_t> before = bytesOf(*held);
        const quint32 heldNumber = number;
        // Five more pictures and different bytes are both needed. Had the screen not changed,
        // unchanged bytes in the held picture would prove nothing.
        ASSERT_TRUE(testsupport::waitFor([&] {
            const CaptureFramePtr now = heldFrame(manager, &number);
            return number >= heldNumber + 5 && now && !sameBytes(*now, before);
        })) << "the capture did not go on";
        EXPECT_TRUE(sameBytes(*held, before));
        // While held is alive its memory is taken, so the current picture must lie somewhere else.
        EXPECT_NE(heldFrame(manager)->data, held->data);
        held.reset();

        // every picture that comes held, for a second
        std::vector<CaptureFramePtr> all;
        std::vector<std::vector<uint8_t>> copies;
        QElapsedTimer holding;
        holding.start();
        // The plain reads can reach eight pictures and stop early. A pooled path runs out of
        // segments first and spends the rest of the second with nothing free, which is the state
        // being tested.
        while (holding.elapsed() < 1000 && all.size() < 8) {
            const CaptureFramePtr f = heldFrame(manager);
            // Pictures are told apart by address. Those in all are still held, so their memory
            // can't come back under a new picture.
            if (f && (all.empty() || f->data != all.back()->data)) {
                all.push_back(f);
                copies.push_back(bytesOf(*f));
            }
            QThread::msleep(5);
        }
        for (size_t i = 0; i < all.size(); ++i)
            EXPECT_TRUE(sameBytes(*all[i], copies[i])) << "held picture " << i;
        if (c.pooled) {
            // the pool never grew past its segments, and the capture waited meanwhile
            EXPECT_LE(all.size(), size_t(ShmFramePool::kSegments));
            // The count of skipped grabs is read from the session, so the legacy pooled case
            // checks just the number of pictures.
            if (manager.wgc) {
                EXPECT_GT(manager.wgc->skippedGrabs(), 0u);
            }
        } else {
            EXPECT_GE(all.size(), 8u);
        }
        // The frame number reached while the pictures are still held. If it is 12, the wait below
        // needs 15 after they are let go.
        const quint32 waiting = [&] {
            heldFrame(manager, &number);
            return number;
        }();
        all.clear();
        ASSERT_TRUE(testsupport::waitFor([&] {
            heldFrame(manager, &number);
            return number >= waiting + 3;
        })) << "the capture did not go on once the pictures were let go";
        manager.stop();
    }
}

} // namespace
