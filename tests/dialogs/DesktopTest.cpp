// What needs a real X server: the clipboard, window activation and the pictures.
#include "DialogDriver.h"

#include "account/UserInfoManager.h"
#include "platform/utility/OSUtility.h"
#include "ui/dialogs/UIAbout.h"
#include "ui/dialogs/UIDirectorPrompt.h"
#include "ui/dialogs/UILiveDetail.h"
#include "ui/dialogs/UIOrderedLiveTip.h"
#include "ui/dialogs/UIQuitPrompt.h"
#include "ui/dialogs/UIStreamModeSelector.h"
#include "ui/dialogs/UISwitchScenePrompt.h"
#include "ui/kit/Toast.h"
#include "ui/kit/UIImageButton.h"

#include "KitAssets.h"
#include "TestSupport.h"
#include "quillon/BuildInfo.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

namespace {

class Desktop : public ::testing::Test
{
protected:
    // Runs once, before the suite's first test makes a widget.
    static void SetUpTestSuite() { kittest::setUpLikeTheProgram(); }
};

// The clipboard as another program reads it; the event loop keeps running so
// that this process can answer the selection request.
QString readClipboardWithXclip()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    // A program that doesn't start also ends up as NotRunning, so a missing xclip gives an empty
    // string and fails the comparison instead of hanging.
    testsupport::waitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000);
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

// Share of pixels whose channels differ by more than 48, and the mean difference.
void compareImages(const QImage &a, const QImage &b, double *share, double *mean)
{
    qint64 off = 0, sum = 0;
    // The loops follow the size of `a`, so both images must have the same size; the caller checks
    // that first.
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // The largest difference among red, green and blue stands for the pixel. (10, 20, 30)
            // against (10, 80, 30) gives 60, which adds 60 to the sum and counts as one pixel off.
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            sum += d;
            off += d > 48;
        }
    }
    // A double, so that the divisions below keep their fractions.
    const double n = double(a.width()) * a.height();
    *share = off / n;
    *mean = sum / n;
}

} // namespace

TEST_F(Desktop, AboutCopiesItsFourLinesToTheClipboard)
{
    UserInfoManager users;
    users.userInfo()->loginId = QStringLiteral("streamer-4711");
    UIAbout about(nullptr, &users);
    about.show();
    const QStringList expected{QStringLiteral("版本：") + QLatin1String(BuildInfo::kVersion), QStringLiteral("平台：Linux"),
                               QStringLiteral("用户ID：streamer-4711"),
                               QStringLiteral("当前设备型号：") + OSUtility::machineName()};
    EXPECT_EQ(about.lines(), expected);
    QPushButton *copy = nullptr;
    for (QPushButton *b : about.findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("复制"))
            copy = b;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->geometry(), QRect(158, 208, 116, 40));

    copy->click();
    EXPECT_EQ(readClipboardWithXclip(), expected.join(QLatin1Char('\n')));
    Toast *first = about.toast();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->label()->text(), QStringLiteral("复制成功"));
    copy->click();
    // A second click must reuse the toast that is already there; a new one for each click would
    // pile up children in the dialog.
    EXPECT_EQ(about.toast(), first);
    EXPECT_EQ(about.findChildren<Toast *>().size(), 1);
    EXPECT_EQ(dialogtest::runAndPress([&] { return about.exec(); }, dialogtest::kClose), 0);
}

TEST_F(Desktop, StreamModeSelectorHidesWhenAnotherWindowBecomesActive)
{
    QWidget mainWindow;
    mainWindow.resize(400, 300);
    mainWindow.show();
    // An address that belongs to no widget and is only compared. Null wouldn't do as the starting
    // value, because the callback may be handed null when no window of this program is active.
    QWidget *seen = reinterpret_cast<QWidget *>(1);
    UIStreamModeSelector popup(&mainWindow, [&](QWidget *active) {
        seen = active;
        return true;
    });
    QSignalSpy hidden(&popup, &UIStreamModeSelector::hidden);
    QSignalSpy selected(&popup, &UIStreamModeSelector::modeSelected);
    popup.setMode(StreamModeExternal);
    EXPECT_EQ(popup.externalEntry()->paintedText(), QStringLiteral("第三方推拉流模式"));
    EXPECT_EQ(popup.normalEntry()->paintedText(), QStringLiteral("常规模式"));
    popup.adjustSize();
    popup.show();
    popup.activateWindow();
    // The popup has to be active first, since the test is about its losing that state to another
    // window.
    ASSERT_TRUE(testsupport::waitFor([&] { return popup.isActiveWindow(); }, 5000));

    QWidget other;
    other.resize(200, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(testsupport::waitFor([&] { return popup.isHidden(); }, 5000));
    EXPECT_EQ(hidden.count(), 1);
    // Losing the focus closes the popup without choosing a mode.
    EXPECT_EQ(selected.count(), 0);
    EXPECT_NE(seen, reinterpret_cast<QWidget *>(1));

    // Choosing an entry, even the current one: hidden first, then the mode.
    QStringList order;
    QObject::connect(&popup, &UIStreamModeSelector::hidden, [&] { order << QStringLiteral("hidden"); });
    QObject::connect(&popup, &UIStreamModeSelector::modeSelected,
                     [&](StreamMode m) { order << QStringLiteral("mode %1").arg(int(m)); });
    popup.show();
    popup.externalEntry()->click();
    EXPECT_EQ(order, (QStringList{"hidden", "mode 1"}));
    EXPECT_TRUE(popup.isHidden());
}

TEST_F(Desktop, PromptsLookLikeTheirGoldenPictures)
{
    struct Row {
        const char *name;
        std::function<QWidget *()> make;
    };
    const Row rows[] = {
        {"quit", [] { return new UIQuitPrompt(nullptr, QStringLiteral("确认退出吗？")); }},
        {"switch_scene", [] { return new UISwitchScenePrompt(nullptr); }},
        {"director", [] { return new UIDirectorPrompt(nullptr); }},
        {"ordered_tip", [] { return new UIOrderedLiveTip(nullptr, QStringLiteral("周末音乐会"),
                                                          QStringLiteral("2024-05-01 20:30:00")); }},
        {"live_detail", [] {
             auto *d = new UILiveDetail(nullptr);
             d->setDetail(3725, 80562, 8640, QStringLiteral("174.00"), 800);
             return d;
         }},
    };
    const QString goldenDir = testsupport::sourceDir() + QStringLiteral("/tests/dialogs/golden");
    // With this variable set, the pictures are rewritten from the current look and nothing is
    // compared, so such a run passes whatever the dialogs show.
    const bool update = !testsupport::env("QUILLON_UPDATE_GOLDEN").isEmpty();
    for (const Row &r : rows) {
        // The dialogs are made without a parent, so the pointer owns them and closes each one
        // before the next is shown.
        std::unique_ptr<QWidget> w(r.make());
        w->show();
        testsupport::waitFor([&] { return w->isVisible(); }, 2000);
        // Lets layout and paint events still in the queue run before the picture is taken.
        QCoreApplication::processEvents();
        const QImage shot = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QString path = goldenDir + QStringLiteral("/%1.png").arg(QLatin1String(r.name));
        if (update) {
            QDir().mkpath(goldenDir);
            shot.save(path);
            continue;
        }
        const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(golden.isNull()) << r.name;
        // Has to stop the test here, because compareImages() reads the golden picture at every
        // position of the shot.
        ASSERT_EQ(golden.size(), shot.size()) << r.name;
        double share = 0, mean = 0;
        compareImages(shot, golden, &share, &mean);
        // Font rasterisation may move a few edge pixels between machines.
        EXPECT_LT(share, 0.02) << r.name;
        EXPECT_LT(mean, 4.0) << r.name;
    }
}
