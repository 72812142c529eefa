// Every window and dialog of the studio as a streamer sees it, on a desktop with a
// compositor and on one without: each is shown over the running studio and grabbed
// from the screen. The pictures go to $QUILLON_LOOK_DIR (or the test's scratch
// folder) for a person to look at; the checks catch what plainly looks unfinished:
// large light areas of unstyled Qt defaults in the dark studio, and the camera
// dialog's pane and labels.
#include "Desktop.h"
#include "StudioHarness.h"
#include "TestSupport.h"

#include "StudioWidgets.h"

#include "account/LivingMessageType.h"
#include "account/UserInfoManager.h"
#include "app/Application.h"
#include "diagnostics/UINetworkTest.h"
#include "mainwindow/UIMainWindow.h"
#include "mainwindow/UIPlayerWindow.h"
#include "scene/InputSourceSettingsLauncher.h"
#include "scene/UICameraSettings.h"
#include "scene/UIInputSourceBrowser.h"
#include "ui/dialogs/UIAbout.h"
#include "ui/dialogs/UIDirectorPrompt.h"
#include "ui/dialogs/UILiveDetail.h"
#include "ui/dialogs/UILiveToolGuide.h"
#include "ui/dialogs/UILivingMessage.h"
#include "ui/dialogs/UIOrderedLiveTip.h"
#include "ui/dialogs/UIQuitPrompt.h"
#include "ui/dialogs/UIRealNameAuth.h"
#include "ui/dialogs/UISplashScreen.h"
#include "ui/dialogs/UIStreamModeSelector.h"
#include "ui/dialogs/UISwitchScenePrompt.h"
#include "ui/dialogs/UIUpdatePrompt.h"
#include "ui/kit/UIComboBox.h"
#include "ui/kit/Toast.h"
#include "ui/kit/UIContextMenu.h"
#include "ui/kit/UIMessageBox.h"
#include "ui/kit/UIWindowShadow.h"
#include "platform/os/frameless/CompositorWatch.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSaveFile>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

QString vcamPath() { return QDir(testsupport::scratchDir()).filePath(QStringLiteral("look-vcam.json")); }

// One virtual camera, so the camera dialog lists a device as on a streamer's desk.
const bool prepared = testsupport::prepareStudio([] {
    QSaveFile file(vcamPath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QJsonObject camera{{QStringLiteral("name"), QStringLiteral("Desk Cam")},
                             {QStringLiteral("formats"), QJsonArray{QStringLiteral("NV12")}},
                             {QStringLiteral("sizes"), QJsonArray{QJsonArray{640, 360}}},
                             {QStringLiteral("rates"), QJsonArray{30}}};
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("devices"), QJsonArray{camera}}}).toJson());
    file.commit();
    qputenv("QUILLON_VCAM", vcamPath().toLocal8Bit());
});

testsupport::Desktop g_desktop;

QString lookDir()
{
    QString dir = testsupport::env("QUILLON_LOOK_DIR");
    if (dir.isEmpty())
        dir = QDir(testsupport::scratchDir()).filePath(QStringLiteral("look"));
    QDir().mkpath(dir);
    return dir;
}

// Share of pixels that are light and nearly grey: Qt's default panes, white fields
// and grey buttons. The studio is dark; its white text covers far less.
double lightShare(const QImage &image)
{
    qint64 light = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            const int lo = std::min({qRed(p), qGreen(p), qBlue(p)});
            const int hi = std::max({qRed(p), qGreen(p), qBlue(p)});
            light += lo >= 190 && hi - lo < 24;
        }
    }
    return image.isNull() ? 1.0 : double(light) / (double(image.width()) * image.height());
}

double meanLuminance(const QImage &image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            sum += qGray(image.pixel(x, y));
    }
    return image.isNull() ? 255 : sum / (double(image.width()) * image.height());
}

// Pixels that differ clearly from the most common colour of the picture (its
// background): the text drawn on it.
int inkPixels(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            ink += std::abs(qGray(p) - qGray(background)) > 60;
        }
    }
    return ink;
}

// Waits until the window is mapped and stays put (the window manager places it).
void settle(QWidget *window)
{
    QTest::qWaitForWindowExposed(window);
    for (int i = 0; i < 20; ++i) {
        const QPoint before = window->pos();
        QTest::qWait(150);
        if (window->pos() == before)
            break;
    }
    QTest::qWait(300); // the compositor paints the frame after the map
}

class WindowLook : public ::testing::TestWithParam<bool>
{
protected:
    static void TearDownTestSuite() { g_desktop.stop(); }

    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server";
        testsupport::dismissStartupPrompts();
        ASSERT_TRUE(g_desktop.start(GetParam()));
        window = testsupport::studioWindow();
        ASSERT_NE(window, nullptr);
        window->raise();
        window->activateWindow();
        settle(window);
    }

    QString desktopName() const { return GetParam() ? QStringLiteral("composited") : QStringLiteral("plain"); }

    QImage shoot(QWidget *shown, const QString &name)
    {
        settle(shown);
        const QImage image = testsupport::Desktop::grab(testsupport::Desktop::onScreen(shown));
        image.save(QDir(lookDir()).filePath(desktopName() + QStringLiteral("-") + name + QStringLiteral(".png")));
        const double light = lightShare(image);
        RecordProperty((name + QStringLiteral("_light")).toStdString(), QString::number(light, 'f', 3).toStdString());
        EXPECT_LT(light, 0.12) << name.toStdString() << " on the " << desktopName().toStdString()
                               << " desktop shows large light areas (unstyled defaults)";
        return image;
    }

    // Runs exec() of a modal dialog, grabs it once it is up, then closes it.
    void shootModal(const QString &name, const std::function<void()> &run,
                    const std::function<void(QDialog *, const QImage &)> &check = {})
    {
        bool seen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || seen)
                return;
            seen = true;
            poll.stop();
            const QImage image = shoot(dialog, name);
            if (check)
                check(dialog, image);
            dialog->done(0);
        });
        poll.start(50);
        run();
        EXPECT_TRUE(seen) << name.toStdString() << " never showed";
    }

    template <typename Dialog> void shootDialog(const QString &name, Dialog &dialog)
    {
        shootModal(name, [&] { dialog.exec(); });
    }

    UIMainWindow *window = nullptr;
};

} // namespace

TEST_P(WindowLook, MainWindow)
{
    shoot(window, QStringLiteral("main-window"));
}

// The first dialog a streamer opens to add a camera: a dark pane under its tabs,
// and the labels and the "请选择" of the camera list readable on it.
TEST_P(WindowLook, CameraSettings)
{
    InputSourceSettingsLauncher launcher;
    shootModal(QStringLiteral("camera-settings"),
               [&] { launcher.launchCamera(window, nullptr, testsupport::studio()->sceneConfig(), nullptr); },
               [&](QDialog *dialog, const QImage &image) {
                   auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
                   ASSERT_NE(tabs, nullptr);
                   auto cut = [&](QWidget *w) { return image.copy(QRect(w->mapTo(dialog, QPoint(0, 0)), w->size())); };
                   QWidget *page = tabs->currentWidget();
                   EXPECT_LT(meanLuminance(cut(page)), 90) << "the tab pane is light";
                   auto *label = dialog->findChild<QLabel *>(QStringLiteral("lblCamera"));
                   ASSERT_NE(label, nullptr);
                   EXPECT_GT(inkPixels(cut(label)), 20) << "the label's text is not seen on its background";
                   auto *cameras = dialog->findChild<UIComboBox *>(QStringLiteral("cameras"));
                   ASSERT_NE(cameras, nullptr);
                   EXPECT_GT(inkPixels(cut(cameras)), 20) << "the camera list's text is not seen";
               });
}

TEST_P(WindowLook, LiveSettings)
{
    shootModal(QStringLiteral("live-settings"),
               [&] { QTest::mouseClick(testsupport::studioForm()->liveSetting, Qt::LeftButton); });
}

TEST_P(WindowLook, Feedback)
{
    shootModal(QStringLiteral("feedback"),
               [&] { QTest::mouseClick(testsupport::studioForm()->feedback, Qt::LeftButton); });
}

TEST_P(WindowLook, Dialogs)
{
    {
        UINetworkTest dialog(window);
        shootDialog(QStringLiteral("network-test"), dialog);
    }
    {
        UIInputSourceBrowser dialog(window, testsupport::studio()->sceneConfig());
        shootDialog(QStringLiteral("source-browser"), dialog);
    }
    {
        UIAbout dialog(window, testsupport::studio()->userInfoManager());
        shootDialog(QStringLiteral("about"), dialog);
    }
    {
        UIQuitPrompt dialog(window, QStringLiteral("确认退出吗？"));
        shootDialog(QStringLiteral("quit-prompt"), dialog);
    }
    {
        UIDirectorPrompt dialog(window);
        shootDialog(QStringLiteral("director-prompt"), dialog);
    }
    {
        UILiveDetail dialog(window);
        shootDialog(QStringLiteral("live-detail"), dialog);
    }
    {
        UILiveToolGuide dialog(window);
        shootDialog(QStringLiteral("live-tool-guide"), dialog);
    }
    {
        UILivingMessage dialog(window, LivingMessageType::Warning, QStringLiteral("画面含有违规内容"));
        shootDialog(QStringLiteral("living-message"), dialog);
    }
    {
        UIOrderedLiveTip dialog(window, QStringLiteral("周末的直播"), QStringLiteral("2026-12-27 20:00"));
        shootDialog(QStringLiteral("ordered-live-tip"), dialog);
    }
    {
        UIRealNameAuth dialog(window);
        shootDialog(QStringLiteral("real-name"), dialog);
    }
    {
        UISwitchScenePrompt dialog(window);
        shootDialog(QStringLiteral("switch-scene"), dialog);
    }
    {
        UIUpdatePrompt dialog(false, false, window);
        shootDialog(QStringLiteral("update-prompt"), dialog);
    }
    {
        UIMessageBox dialog(window, {QStringLiteral("当前热度12，是否结束直播？")}, QStringLiteral("确认"),
                            QStringLiteral("取消"));
        shootDialog(QStringLiteral("message-box"), dialog);
    }
}

TEST_P(WindowLook, Popups)
{
    {
        UISplashScreen splash;
        splash.show();
        shoot(&splash, QStringLiteral("splash"));
    }
    {
        UIStreamModeSelector selector(window, [](QWidget *) { return false; });
        selector.setMode(StreamModeNormal);
        selector.adjustSize();
        selector.move(window->mapToGlobal(QPoint(200, 60)));
        selector.show();
        shoot(&selector, QStringLiteral("stream-mode"));
    }
    {
        QWidget host(window, Qt::Window);
        host.resize(640, 360);
        host.move(window->mapToGlobal(QPoint(100, 100)));
        auto *player = new UIPlayerWindow(&host);
        player->setGeometry(0, 0, 640, 360);
        host.show();
        const QImage image = shoot(&host, QStringLiteral("player-waiting"));
        // the waiting view's "预览" button is over the black player, on either desktop
        const QRect button(QPoint(320 - 44, 180 - 20), QSize(88, 40));
        EXPECT_GT(inkPixels(image.copy(button)), 20) << "the player's controls are not seen";
    }
}

namespace {

// A corner pixel of a frame on the screen: the grey border of a square frame, or,
// where a rounded frame leaves the corner see-through and nothing composes it, black.
bool blackCorner(QWidget *shown)
{
    const QImage image = testsupport::Desktop::grab(testsupport::Desktop::onScreen(shown));
    for (const QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
                                QPoint(image.width() - 1, image.height() - 1)}) {
        if (qGray(image.pixel(corner)) < 20)
            return true;
    }
    return false;
}

bool followsWithin(bool composited)
{
    return testsupport::waitFor([composited] { return CompositorWatch::instance()->running() == composited; },
                                15000);
}

} // namespace

// Rounded and translucent, with soft shadows, only while a compositor runs: without one
// every frame is square and opaque and no shadow window shows (it would be a black box).
TEST_P(WindowLook, FramesAndShadowsFollowTheCompositor)
{
    const bool composited = GetParam();
    ASSERT_TRUE(followsWithin(composited));
    UIMessageBox box(window, {QStringLiteral("当前热度12，是否结束直播？")}, QStringLiteral("确认"),
                     QStringLiteral("取消"));
    // apart from each other, and from the toast at the window's centre
    box.move(window->mapToGlobal(QPoint(40, 80)));
    box.show();
    settle(&box);
    auto *shadow = box.findChild<UIWindowShadow *>();
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->isVisible(), composited);

    // the login window's kind of shadow, around a window of its own
    QWidget target(window, Qt::Tool | Qt::FramelessWindowHint);
    target.setStyleSheet(QStringLiteral("background: rgb(34, 34, 34);"));
    target.setGeometry(QRect(window->mapToGlobal(QPoint(700, 80)), QSize(200, 120)));
    auto *loginShadow = new UIWindowShadow(&target, true);
    target.show();
    loginShadow->show();
    settle(&target);
    EXPECT_EQ(loginShadow->isVisible(), composited);

    UIContextMenu menu(window);
    menu.addAction(QStringLiteral("重命名"));
    menu.addAction(QStringLiteral("删除"));
    menu.popup(window->mapToGlobal(QPoint(40, 440)));
    settle(&menu);

    Toast toast(window, true);
    toast.showToast(QStringLiteral("当前场景无画面源"), 10000);
    settle(&toast);

    QWidget comboHost(window, Qt::Tool | Qt::FramelessWindowHint);
    comboHost.setStyleSheet(QStringLiteral("background: rgb(34, 34, 34);"));
    comboHost.setGeometry(QRect(window->mapToGlobal(QPoint(700, 440)), QSize(220, 40)));
    auto *combo = new UIComboBox(&comboHost);
    combo->setGeometry(0, 0, 220, 40);
    combo->addItems({QStringLiteral("蓝光"), QStringLiteral("超清"), QStringLiteral("标清")});
    comboHost.show();
    settle(&comboHost);
    combo->showPopup();
    QWidget *list = combo->view()->window();
    settle(list);

    if (!composited) {
        EXPECT_FALSE(blackCorner(&box)) << "the message box has black corners";
        EXPECT_FALSE(blackCorner(&menu)) << "the menu has black corners";
        EXPECT_FALSE(blackCorner(&toast)) << "the toast has black corners";
        EXPECT_FALSE(blackCorner(list)) << "the list of a combo box has black corners";
        shoot(list, QStringLiteral("square-combo-list"));
        shoot(&box, QStringLiteral("square-message-box"));
        shoot(&menu, QStringLiteral("square-menu"));
        return;
    }
    // The compositor stops while they are shown, and starts again.
    ASSERT_TRUE(g_desktop.start(false));
    ASSERT_TRUE(followsWithin(false));
    QTest::qWait(300);
    EXPECT_FALSE(shadow->isVisible());
    EXPECT_FALSE(loginShadow->isVisible());
    EXPECT_FALSE(blackCorner(&box)) << "square once the compositor stopped";
    EXPECT_FALSE(blackCorner(&menu)) << "square once the compositor stopped";
    EXPECT_FALSE(blackCorner(&toast)) << "square once the compositor stopped";
    EXPECT_FALSE(blackCorner(list)) << "square once the compositor stopped";
    ASSERT_TRUE(g_desktop.start(true));
    ASSERT_TRUE(followsWithin(true));
    QTest::qWait(300);
    EXPECT_TRUE(shadow->isVisible());
    EXPECT_TRUE(loginShadow->isVisible());
    EXPECT_EQ(box.property("opaqueFrame").toBool(), false);
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowLook, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &caseInfo) {
                             return caseInfo.param ? "composited" : "plain";
                         });
