/*
 * Checks how notices and log lines travel from where they arise to where they are read. Error
 * events must own their text, because they are posted from a worker thread and delivered later on
 * the GUI thread through the bridge's signal. Log lines from libobs and FFmpeg must reach the live
 * log file, except for FFmpeg lines that a router claims first. The log tests start the log,
 * write, flush and read the file back, then shut the log down.
 */
#include "core/NotifyBridge.h"
#include "core/core_log.h"
#include "core/ffmpeg_output.h"

#include "AudioTestTools.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <util/base.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstring>
#include <string>
#include <thread>
#include <vector>

TEST(AvErrorEvent, CopiesOwnTheirText)
{
    AvErrorEvent original(NoticeLevel::Notice, NoticeCode::Bitrate, "1572");
    {
        // The copy dies at the end of this block, so the check after it would catch two events
        // sharing one buffer.
        AvErrorEvent copy(original);
        EXPECT_STREQ(copy.message, "1572");
        EXPECT_NE(copy.message, original.message);
    }
    EXPECT_STREQ(original.message, "1572");

    // Starts with a text of its own, so the assignment has to replace a held string and not just
    // fill an empty event.
    AvErrorEvent assigned(NoticeLevel::Fatal, NoticeCode::NetworkLost, "old");
    assigned = original;
    EXPECT_EQ(assigned.level, NoticeLevel::Notice);
    EXPECT_EQ(assigned.code, NoticeCode::Bitrate);
    EXPECT_STREQ(assigned.message, "1572");

    AvErrorEvent empty;
    EXPECT_EQ(int(empty.type()), 1001);
    EXPECT_EQ(empty.message, nullptr);
    AvErrorEvent nullText(NoticeLevel::Notice, NoticeCode::Passing, nullptr);
    EXPECT_EQ(AvErrorEvent(nullText).message, nullptr);
}

TEST(NotifyBridge, PostsFromThreadsArriveOnceInOrderOnGuiThread)
{
    struct Got { NoticeLevel level; NoticeCode code; QString text; bool nullMessage; bool guiThread; };
    std::vector<Got> got;
    // Connected without a context object, the lambda runs in whichever thread emits, so the thread
    // check shows where the bridge emits. It captures a local by reference and must be
    // disconnected before the test ends.
    auto conn = QObject::connect(&NotifyBridge::instance(), &NotifyBridge::msgOccurred,
                                 [&](AvErrorEvent ev, const QString &msg) {
                                     got.push_back({ev.level, ev.code, msg, ev.message == nullptr,
                                                    QThread::currentThread() == QCoreApplication::instance()->thread()});
                                 });
    constexpr int kPosts = 200;
    std::thread worker([] {
        // The temporary byte array is gone once the statement ends, while delivery comes later, so
        // the text must be copied during the call.
        for (int i = 0; i < kPosts; ++i)
            NotifyBridge::postError(NoticeLevel::Notice, NoticeCode::Bitrate, QByteArray::number(i).constData());
        NotifyBridge::postError(NoticeLevel::Fatal, NoticeCode::StartFailed, nullptr);
        NotifyBridge::postError(NoticeLevel::Notice, NoticeCode::Passing, "网络异常");
    });
    worker.join();
    ASSERT_TRUE(testsupport::waitFor([&] { return got.size() >= kPosts + 2; }));
    // The wait stops as soon as 202 events are in. One more pass lets a duplicate arrive before
    // the exact count is checked.
    QCoreApplication::processEvents();
    QObject::disconnect(conn);

    ASSERT_EQ(got.size(), size_t(kPosts + 2));
    for (int i = 0; i < kPosts; ++i) {
        EXPECT_EQ(got[i].text, QString::number(i));
        EXPECT_TRUE(got[i].guiThread);
    }
    EXPECT_EQ(got[kPosts].code, NoticeCode::StartFailed);
    EXPECT_TRUE(got[kPosts].nullMessage);
    EXPECT_TRUE(got[kPosts].text.isEmpty());
    EXPECT_EQ(got[kPosts + 1].text, QStringLiteral("网络异常"));
}

TEST(NotifyBridge, EventsPostedBeforeConnectingAreNotReplayed)
{
    NotifyBridge::postError(NoticeLevel::Notice, NoticeCode::EncodeFault, "early");
    // Delivers the early event while this test has no listener connected, so the connection made
    // below must find nothing left to receive.
    QCoreApplication::processEvents();
    int count = 0;
    auto conn = QObject::connect(&NotifyBridge::instance(), &NotifyBridge::msgOccurred,
                                 [&](AvErrorEvent, const QString &) { ++count; });
    QCoreApplication::processEvents();
    QObject::disconnect(conn);
    EXPECT_EQ(count, 0);
}

TEST(CoreLog, LinesReachLiveLogAtMappedLevels)
{
    struct Case { int obs; int writer; };
    // The last pair is a level that matches none of the four named ones; it is expected to be
    // logged as an error.
    const Case cases[] = {{LOG_DEBUG, 1}, {LOG_INFO, 2}, {LOG_WARNING, 3}, {LOG_ERROR, 4}, {7, 4}};
    for (const Case &c : cases)
        EXPECT_EQ(live_log_level(c.obs), c.writer) << c.obs;

    const QString path = audiotest::startLiveLog();
    blog(LOG_ERROR, "core-log-probe error=%d", 100);
    blog(LOG_DEBUG, "core-log-probe debug=%d", 400);
    const QString text = audiotest::readLog(path);
    EXPECT_TRUE(text.contains("core-log-probe error=100")) << text.toStdString();
    EXPECT_TRUE(text.contains("core-log-probe debug=400")) << text.toStdString();
    LogWrapper::Uninit();
}

namespace {

// Stands in for the preview player's router: it takes the lines it marks as its own.
std::vector<std::string> g_routed;
// Returning 1 claims the line and keeps it out of the core log; 0 leaves it to the core log. Text
// beyond 255 characters is cut off before the search.
int takePlayerLines(void *, int, const char *format, va_list args)
{
    char line[256];
    vsnprintf(line, sizeof line, format, args);
    if (!strstr(line, "player-line"))
        return 0;
    g_routed.push_back(line);
    return 1;
}

} // namespace

// FFmpeg has one log callback per process: creating a push output must not take it
// from the core log, whether the router is set before or after the push exists.
TEST(CoreLog, PlayerAndPushFfmpegLinesKeepTheirOwnLogsInAnyOrder)
{
    for (const bool routerFirst : {true, false}) {
        SCOPED_TRACE(routerFirst ? "router set before the push output" : "push output first");
        const QString path = audiotest::startLiveLog();
        // The list outlives a round of the loop, so without this the second round would also hold
        // the two lines of the first.
        g_routed.clear();
        if (routerFirst)
            core_log_set_ffmpeg_router(takePlayerLines);
        void *push = ffmpeg_output_create();
        ASSERT_NE(push, nullptr);
        if (!routerFirst)
            core_log_set_ffmpeg_router(takePlayerLines);

        av_log(nullptr, AV_LOG_WARNING, "player-line n=%d\n", 1);
        av_log(nullptr, AV_LOG_WARNING, "push-line to %s\n", "rtmp://127.0.0.1:1935/live/sekrit9");
        ffmpeg_output_destroy(push);
        // Logged after the push output is gone, to show that destroying it does not undo the
        // routing either.
        av_log(nullptr, AV_LOG_WARNING, "player-line n=%d\n", 2);
        // Unset so that the second round really begins without a router, and no later test has its
        // lines taken.
        core_log_set_ffmpeg_router(nullptr);

        const QString text = audiotest::readLog(path);
        EXPECT_EQ(g_routed, (std::vector<std::string>{"player-line n=1\n", "player-line n=2\n"}));
        EXPECT_FALSE(text.contains("player-line")) << text.toStdString();
        // The address stays readable, but the last part of the path, the stream key, must be
        // replaced before the line is written.
        EXPECT_TRUE(text.contains("push-line to rtmp://127.0.0.1:1935/live/<redacted>"))
            << text.toStdString();
        EXPECT_FALSE(text.contains("sekrit9")) << text.toStdString();
        LogWrapper::Uninit();
    }
}
