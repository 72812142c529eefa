// Window-manager behaviour on a real X server: openbox manages the windows and
// xcompmgr composes them, as on a desktop; input comes through XTest (xdotool).
#include "platform/os/frameless/FramelessWindowAgent.h"
#include "platform/os/frameless/WindowHelpers.h"
#include "ui/kit/UIMessageBox.h"
#include "ui/kit/UIWindowShadow.h"

#include "Desktop.h"
#include "KitAssets.h"
#include "TestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWindow>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

testsupport::Desktop g_desktop;

bool run(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

QPoint centreOf(QWidget *w)
{
    return w->mapToGlobal(w->rect().center());
}

bool pointerTo(QPoint p)
{
    return run({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
}

// Where the X server has the window's top-left corner on the screen.
QPoint serverPos(const QWidget &w)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QString::number(w.winId())});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return QPoint(-1, -1);
    static const QRegularExpression at(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
    const QRegularExpressionMatch m = at.match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint(-1, -1);
}

// A drag as a person makes it: press, a few steps, release.
bool dragBy(QPoint from, QPoint delta)
{
    if (!pointerTo(from) || !run({QStringLiteral("mousedown"), QStringLiteral("1")}))
        return false;
    for (int i = 1; i <= 4; ++i) {
        QTest::qWait(30);
        if (!pointerTo(from + delta * i / 4))
            return false;
    }
    QTest::qWait(30);
    return run({QStringLiteral("mouseup"), QStringLiteral("1")});
}

} // namespace

class WindowManager : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        kittest::setUpLikeTheProgram();
        g_desktop.start(true);
    }
    static void TearDownTestSuite() { g_desktop.stop(); }

    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server";
        ASSERT_TRUE(testsupport::Desktop::windowManagerRunning());
        ASSERT_TRUE(frameless::compositorRunning());
    }

    // A box shown without a modal loop, placed and settled.
    void showBox(UIMessageBox &box, QPoint at)
    {
        box.move(at);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        QTest::qWait(300); // the window manager maps the shadow after the box
        box.activateWindow();
        // A busy window manager may still be placing the box: wait until it stays put
        // and the program knows where the server has it (pointer positions are taken
        // from the program's idea of it).
        // The window manager's reparenting can also leave the program with the frame's
        // position of that moment (0,0) when no later configure event follows, the
        // server having the box where it was asked: moving the box to where the server
        // has it brings the program back in step.
        bool settled = false;
        int apart = 0;
        for (int i = 0; i < 100 && !settled; ++i) {
            const QPoint before = box.pos();
            QTest::qWait(150);
            const QPoint onServer = serverPos(box);
            settled = box.pos() == before && onServer == box.geometry().topLeft();
            apart = !settled && box.pos() == before && onServer == at ? apart + 1 : 0;
            if (apart == 5)
                box.move(onServer);
        }
        const QPoint onServer = serverPos(box);
        ASSERT_TRUE(settled) << "server " << onServer.x() << "," << onServer.y() << " program "
                             << box.geometry().x() << "," << box.geometry().y();
    }
};

TEST_F(WindowManager, ClickThroughTheShadowReachesTheDialog)
{
    UIMessageBox box(nullptr, {QStringLiteral("当前热度12，是否结束直播？")}, QStringLiteral("确认"),
                     QStringLiteral("取消"));
    auto *shadow = box.findChild<UIWindowShadow *>();
    ASSERT_TRUE(shadow);
    ASSERT_NO_FATAL_FAILURE(showBox(box, QPoint(400, 300)));
    ASSERT_TRUE(shadow->isVisible());
    // the shadow window covers the whole box, the button included
    ASSERT_TRUE(shadow->geometry().contains(centreOf(box.mainButton())));

    QSignalSpy clicked(box.mainButton(), &QPushButton::clicked);
    // On a loaded machine the window manager may still be placing the box when the
    // first click lands; a shadow that swallowed clicks would swallow every attempt.
    for (int attempt = 0; attempt < 3 && clicked.isEmpty(); ++attempt) {
        ASSERT_TRUE(pointerTo(centreOf(box.mainButton())));
        QTest::qWait(100);
        ASSERT_TRUE(run({QStringLiteral("click"), QStringLiteral("1")}));
        waitFor([&] { return !clicked.isEmpty(); }, 2000);
    }
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(WindowManager, DragInTheTopBandMovesAndBelowItDoesNot)
{
    UIMessageBox box(nullptr, {QStringLiteral("x")}, QStringLiteral("确认"), QString());
    ASSERT_NO_FATAL_FAILURE(showBox(box, QPoint(300, 250)));
    const QPoint start = box.pos();

    // below the 46 px band, away from the buttons: nothing moves
    ASSERT_TRUE(dragBy(box.mapToGlobal(QPoint(30, 70)), QPoint(80, 60)));
    QTest::qWait(200);
    EXPECT_EQ(box.pos(), start);

    ASSERT_TRUE(dragBy(box.mapToGlobal(QPoint(100, 20)), QPoint(80, 60)));
    // Where the streamer sees it is where the X server has it; the program must agree.
    QPoint onServer;
    EXPECT_TRUE(waitFor([&] {
        onServer = serverPos(box);
        return onServer == start + QPoint(80, 60) && box.pos() == onServer;
    }, 10000)) << "server " << onServer.x() << "," << onServer.y() << " program "
               << box.pos().x() << "," << box.pos().y() << " start " << start.x() << ","
               << start.y();
    // the shadow went along
    auto *shadow = box.findChild<UIWindowShadow *>();
    ASSERT_TRUE(shadow);
    EXPECT_EQ(shadow->geometry().topLeft(), box.geometry().topLeft() - QPoint(13, 5));
}

TEST_F(WindowManager, ScreenshotOfAMessageBox)
{
    UIMessageBox box(nullptr, {QStringLiteral("当前热度12，是否结束直播？")}, QStringLiteral("确认"),
                     QStringLiteral("取消"));
    ASSERT_NO_FATAL_FAILURE(showBox(box, QPoint(500, 400)));
    pointerTo(QPoint(5, 5)); // no hover look in the picture
    const QPoint button = box.mainButton()->geometry().center() + QPoint(13, 5);
    // The screen shows the box once the compositor has put it there, which a busy
    // machine does later: wait for its red button, then look at the whole picture.
    QImage image;
    waitFor([&] {
        const QRect area = box.geometry().adjusted(-13, -5, 13, 20);
        image = QGuiApplication::primaryScreen()
                    ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                    .toImage();
        return !image.isNull() && image.pixelColor(button.x() - 40, button.y()).red() > 200;
    }, 30000);
    ASSERT_FALSE(image.isNull());
    // composed on screen: the dark box and the red primary button
    const QColor body = image.pixelColor(13 + 20, 5 + 150);
    EXPECT_LT(body.red(), 60) << "compositor running: " << frameless::compositorRunning()
                              << ", box visible: " << box.isVisible();
    const QColor red = image.pixelColor(button.x() - 40, button.y());
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 140);

    const QString dir = qEnvironmentVariable("QUILLON_BINARY_DIR", QDir::tempPath()) + "/kit-screenshots";
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + "/UIMessageBox.png"));
}

TEST_F(WindowManager, FramelessCaptionMovesTheWindow)
{
    QWidget window;
    window.setGeometry(200, 200, 400, 300);
    auto *agent = new FramelessWindowAgent(&window);
    agent->setup();
    auto *titleBar = new QWidget(&window);
    titleBar->setGeometry(0, 0, 400, 40);
    auto *close = new QPushButton(QStringLiteral("x"), titleBar);
    close->setGeometry(360, 8, 24, 24);
    agent->setTitleBar(titleBar);
    agent->setSystemButton(FramelessWindowAgent::Close, close);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(agent->isCaptionAt(QPoint(100, 20)));
    EXPECT_FALSE(agent->isCaptionAt(close->geometry().center()));
    EXPECT_FALSE(agent->isCaptionAt(QPoint(100, 100)));
    EXPECT_EQ(agent->edgesAt(QPoint(2, 150)), Qt::LeftEdge);
    EXPECT_EQ(agent->edgesAt(QPoint(398, 298)), Qt::RightEdge | Qt::BottomEdge);

    QSignalSpy moved(agent, &FramelessWindowAgent::moveStarted);
    const QPoint start = window.pos();
    ASSERT_TRUE(dragBy(window.mapToGlobal(QPoint(100, 20)), QPoint(90, 50)));
    ASSERT_EQ(moved.count(), 1);
    qInfo("[Test] system move taken=%d", int(moved.first().first().toBool()));
    EXPECT_TRUE(waitFor([&] { return (window.pos() - (start + QPoint(90, 50))).manhattanLength() <= 2; }, 5000))
        << window.pos().x() << "," << window.pos().y();

    // the close button takes its click; the window does not move
    const QPoint before = window.pos();
    ASSERT_TRUE(pointerTo(centreOf(close)));
    QTest::qWait(100);
    ASSERT_TRUE(run({QStringLiteral("click"), QStringLiteral("1")}));
    EXPECT_TRUE(waitFor([&] { return !window.isVisible(); }, 5000));
    EXPECT_EQ(window.pos(), before);
}
