/*
 * Exercises the preview widget on a real screen: one with an unrelated object name must stay
 * without a display, while "editDisplay" gets one, shows an image, and lets the user move and
 * delete it. The launcher creates the source, its signal passes it to the render thread, and the
 * thread's signal reports how opening went. Rendering and input are asynchronous, so results are
 * polled from screen pixels and signal spies. Pointer and key input comes from xdotool and so
 * takes the path through the window system.
 */
#include "platform/graphics/RenderThread.h"
#include "scene/InputSourceSettingsLauncher.h"
#include "scene/UIDisplay.h"
#include "platform/graphics/Display.h"
#include "sources/image/Pictora.h"

#include "TestSupport.h"
#include "RenderScene.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Reads the window's pixels from the screen, so it sees what was really presented there. The fixed
// format gives isRed plain colour values.
QImage grab(const UIDisplay &w)
{
    return QGuiApplication::primaryScreen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Leaves some tolerance around pure red, so slight colour changes on the way to the screen do not
// matter.
bool isRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}

// A failed assertion here returns from this helper only; the calling test carries on with its next
// step.
void xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(p.waitForFinished(10000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
}

// Accepts the next file dialog with the given file once it shows
void answerFileDialog(const QString &path)
{
    // Qt's own dialog is required, as a native one would offer neither a QFileDialog window to
    // find nor the name field to fill in.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // Has to be armed before the launcher is called, because the dialog blocks the caller; the
    // timer then fires from the dialog's own event loop.
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, path] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (dialog && dialog->isVisible()) {
                // Stopped before the dialog is accepted, so it cannot fire a second time. Deletion
                // is deferred because this code runs inside the timer's own signal.
                timer->stop();
                timer->deleteLater();
                dialog->selectFile(path);
                // the file name field is what the dialog reads back on accept
                if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    edit->setText(path);
                // accept() is protected in QFileDialog, so it is invoked by name as a slot.
                QMetaObject::invokeMethod(dialog, "accept");
                return;
            }
        }
    });
    timer->start(50);
}

} // namespace

TEST(PreviewSurfaceTest, NamesOtherThanTheTwoSurfacesCreateNoDisplay)
{
    UIDisplay other;
    other.setObjectName(QStringLiteral("somethingElse"));
    other.resize(200, 100);
    other.show();
    QSignalSpy selections(&other, &UIDisplay::selectionChanged);
    QCoreApplication::processEvents();
    // Waits until the window is really exposed, so a missing display is not simply one that has
    // had no time to appear.
    ASSERT_TRUE(testsupport::waitFor([&] { return other.windowHandle() && other.windowHandle()->isExposed(); }));
    other.update();
    QCoreApplication::processEvents();
    EXPECT_FALSE(other.created);
    EXPECT_FALSE(other.display);
    EXPECT_EQ(selections.count(), 0);
}

TEST(PreviewSurfaceTest, ImageFromTheLauncherIsDrawnMovedAndDeleted)
{
    QDir().mkpath(testsupport::scratchDir() + QStringLiteral("/pictures"));
    const QString file = testsupport::scratchDir() + QStringLiteral("/pictures/red.png");
    QImage red(160, 90, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(file));

    Graphics::InputSource::addPrototype<Pictora>(QStringLiteral("Pictora"));
    Graphics::RenderThread renderer(nullptr, sceneOf(640, 360));
    ASSERT_TRUE(renderer.isValid());
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setGeometry(0, 0, 640, 360);
    UIDisplay surface(&window);
    // The name decides whether a display is created, so it is set before the window is shown.
    surface.setObjectName(QStringLiteral("editDisplay"));
    surface.setGeometry(0, 0, 640, 360);
    QSignalSpy created(&surface, &UIDisplay::displayCreated);
    window.show();
    ASSERT_TRUE(testsupport::waitFor([&] { return surface.created; }));
    EXPECT_EQ(created.count(), 1);
    EXPECT_EQ(surface.display->type(), 0);

    // Starts as an error, so the 0 checked later can only have come from the signal.
    int openError = 1;
    Graphics::InputSource *opened = nullptr;
    QObject::connect(&renderer, &Graphics::RenderThread::inputSourceOpened, &window,
                     [&](Graphics::InputSource *s, int error, bool) {
                         opened = s;
                         openError = error;
                     });
    InputSourceSettingsLauncher launcher;
    QObject::connect(&launcher, &InputSourceSettingsLauncher::inputSourceCreated, &renderer,
                     &Graphics::RenderThread::addInputSource);
    answerFileDialog(file);
    EXPECT_EQ(launcher.launchImage(&window, nullptr), 1);
    ASSERT_NE(launcher.lastSource, nullptr);
    EXPECT_TRUE(launcher.lastSource->property("deleteOnFail").toBool());
    EXPECT_FALSE(launcher.lastSource->isEditing());
    ASSERT_TRUE(testsupport::waitFor([&] { return opened == launcher.lastSource; }));
    EXPECT_EQ(openError, 0);
    const int id = launcher.lastSource->id();

    // drawn at the centre of the preview, the corners stay clear
    ASSERT_TRUE(testsupport::waitFor([&] { return isRed(grab(surface).pixel(320, 180)); }));
    // The picture is 160 wide, so centred at 320 it covers x 240 to 400; 450 lies outside and must
    // still be clear.
    QImage shot = grab(surface);
    EXPECT_FALSE(isRed(shot.pixel(10, 10)));
    EXPECT_FALSE(isRed(shot.pixel(320 + 130, 180)));

    // a drag of the real pointer moves it 150 px to the right
    QSignalSpy selections(&surface, &UIDisplay::selectionChanged);
    const QPoint centre = surface.mapToGlobal(QPoint(320, 180));
    xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())});
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    ASSERT_TRUE(testsupport::waitFor([&] { return selections.count() >= 1; }));
    EXPECT_EQ(selections.last().at(0).toInt(), id);
    // Five steps of 30 px make up the 150 px. The wait never succeeds and merely spends 30 ms
    // between the moves.
    for (int step = 1; step <= 5; ++step) {
        xdotool({QStringLiteral("mousemove"), QString::number(centre.x() + 30 * step), QString::number(centre.y())});
        testsupport::waitFor([] { return false; }, 30);
    }
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    // After the move the picture covers x 390 to 550: 450 is now red and 260, which was red
    // before, is clear. Checking both tells a move from a stretched or doubled picture.
    ASSERT_TRUE(testsupport::waitFor([&] {
        const QImage s = grab(surface);
        return isRed(s.pixel(320 + 130, 180)) && !isRed(s.pixel(320 - 60, 180));
    }));

    // Delete removes the selected source through the Display
    QSignalSpy removed(&surface, &UIDisplay::inputSourceRemoved);
    // The key goes to whatever has the focus, so the surface must hold it before Delete is sent.
    surface.activateWindow();
    surface.setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return surface.hasFocus(); }));
    xdotool({QStringLiteral("key"), QStringLiteral("Delete")});
    ASSERT_TRUE(testsupport::waitFor([&] { return removed.count() == 1; }));
    EXPECT_EQ(removed.at(0).at(0).toInt(), id);
    ASSERT_TRUE(testsupport::waitFor([&] { return !isRed(grab(surface).pixel(320 + 130, 180)); }));
}
