#include "platform/graphics/RenderThread.h"
#include "sources/capture/CaptureManager.h"
#include "sources/wgc/XDisplay.h"

#include "TestSupport.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <unistd.h>

namespace {

// An X server of our own that goes away and comes back on the same display, beside a
// renderer that does not draw through X (so only the capture's connections see it go).
class CaptureServerReturnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qunsetenv("DISPLAY");
        Graphics::StartupParams p;
        p.width = 320;
        p.height = 240;
        p.frameInterval = 33333333;
        p.profileInterval = 1000000000LL;
        renderer.reset(new Graphics::RenderThread(nullptr, p));
        ASSERT_TRUE(renderer->isValid());
        ASSERT_TRUE(startServer(QString()));
    }
    void TearDown() override
    {
        renderer.reset();
        stopServer();
    }

    // display empty: a free one far above those the other tests' servers take (they
    // take the lowest free), so none takes it in the moment this test's server is down.
    bool startServer(QString display)
    {
        for (int n = 600 + int(getpid() % 300); display.isEmpty() && n < 1000; ++n) {
            if (!QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))
                && !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                display = QStringLiteral(":%1").arg(n);
        }
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        QStringList args{QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp")};
        if (!display.isEmpty())
            args.prepend(display);
        server.setProgram(QStringLiteral("Xvfb"));
        server.setArguments(args);
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start();
        const bool started = server.waitForStarted(10000);
        ::close(fds[1]);
        char buf[32] = {};
        const ssize_t n = started ? read(fds[0], buf, sizeof buf - 1) : -1;
        ::close(fds[0]);
        if (n <= 0)
            return false;
        qputenv("DISPLAY", QByteArray(":") + QByteArray(buf).trimmed());
        return true;
    }
    void stopServer()
    {
        server.terminate();
        server.waitForFinished(5000);
    }

    bool cursorShown(QSharedPointer<CursorCapture> &cursor)
    {
        std::atomic_bool done{false};
        bool shown = false;
        renderer->postTask([&] {
            if (!cursor)
                cursor = CaptureManager::globalCursorCapture();
            shown = cursor->update(++frame) && cursor->texture && cursor->texture->width() > 0;
            done = true;
        });
        testsupport::waitFor([&] { return done.load(); });
        return shown;
    }

    std::unique_ptr<Graphics::RenderThread> renderer;
    QProcess server;
    unsigned frame = 0;
};

TEST_F(CaptureServerReturnTest, CursorAndSharedConnectionComeBackWithTheServer)
{
    QSharedPointer<CursorCapture> cursor;
    ASSERT_TRUE(testsupport::waitFor([&] { return cursorShown(cursor); }));
    const xdisplay::ConnectionPtr held = xdisplay::connection();
    ASSERT_TRUE(held);
    EXPECT_NE(held->atom("_NET_WM_NAME"), xcb_atom_t(XCB_ATOM_NONE));

    const QByteArray display = qgetenv("DISPLAY");
    stopServer();
    ASSERT_TRUE(testsupport::waitFor([&] { return !cursorShown(cursor); }));
    ASSERT_TRUE(startServer(QString::fromLatin1(display)));
    ASSERT_EQ(qgetenv("DISPLAY"), display);

    // the thread that still holds the old connection finds it failed, not freed, and
    // new callers get a new one
    free(xcb_get_input_focus_reply(held->get(), xcb_get_input_focus(held->get()), nullptr));
    EXPECT_TRUE(held->hasError());
    xdisplay::ConnectionPtr fresh;
    ASSERT_TRUE(testsupport::waitFor([&] { return (fresh = xdisplay::connection()) && !fresh->hasError(); }));
    EXPECT_NE(fresh, held);
    EXPECT_NE(fresh->atom("_NET_WM_NAME"), xcb_atom_t(XCB_ATOM_NONE));
    // the cursor asks XFixes again on its new connection
    EXPECT_TRUE(testsupport::waitFor([&] { return cursorShown(cursor); }));
}

} // namespace
