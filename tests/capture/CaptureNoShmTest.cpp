/*
 * Starts a private Xvfb for the test, points DISPLAY at it and captures its single 640x480 screen
 * through CaptureManager. Fenestrel reports itself unsupported on this server, so startMonitor
 * must succeed without a session and pictures must still arrive.
 */
#include "sources/capture/CaptureManager.h"
#include "sources/capture/LegacyCapture.h"
#include "sources/wgc/Fenestrel.h"

#include "TestSupport.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// An X server of our own without MIT-SHM: the plain image reads must carry the capture.
class CaptureNoShmTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        server.setProgram(QStringLiteral("Xvfb"));
        server.setArguments({QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-extension"),
                             QStringLiteral("MIT-SHM"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start();
        // The write end is closed after the child has started and inherited it. With it closed
        // here, a server that exits early gives read an end of file, so n is 0 instead of a wait
        // without end.
        ASSERT_TRUE(server.waitForStarted(10000));
        ::close(fds[1]);
        char buf[32] = {};
        // The server writes its display number and a newline, so "99" and a newline become ":99".
        // The last byte of buf stays zero to end the string.
        const ssize_t n = read(fds[0], buf, sizeof buf - 1);
        ::close(fds[0]);
        ASSERT_GT(n, 0);
        qputenv("DISPLAY", QByteArray(":") + QByteArray(buf).trimmed());
    }
    void TearDown() override
    {
        server.terminate();
        server.waitForFinished(5000);
    }
    QProcess server;
};

TEST_F(CaptureNoShmTest, MonitorIsCapturedThroughPlainImageReads)
{
    EXPECT_FALSE(Fenestrel::isSupported());
    const std::vector<LegacyCapture::Monitor> monitors = LegacyCapture::getMonitors();
    ASSERT_FALSE(monitors.empty());
    CaptureManager manager;
    ASSERT_TRUE(manager.startMonitor(monitors.front(), false));
    EXPECT_EQ(manager.wgc, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] {
        QMutexLocker lock(&manager.mutex);
        return manager.frameCount >= 3;
    }));
    QMutexLocker lock(&manager.mutex);
    EXPECT_EQ(manager.width, 640);
    EXPECT_EQ(manager.height, 480);
    // whole rows of 32-bit pixels, straight from the replies
    EXPECT_EQ(manager.stride, 640 * 4);
}

} // namespace
