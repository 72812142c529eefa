/*
 * Shows Toast messages over a parent window, and once without one, and checks where they appear,
 * how long they stay and how their text is laid out. The constructor's second argument decides the
 * coordinates: false gives a child placed inside the parent, true a window placed on the screen.
 * showToast() fills label(), places the toast and starts timer(); when the time is up, or the
 * parent is hidden, the toast fades out and hides. The fade takes time, so the tests wait for the
 * end with waitFor() and a generous limit.
 */
#include "ui/kit/Toast.h"

#include "KitAssets.h"
#include "TestSupport.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

using testsupport::waitFor;

class ToastOverParent : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { kittest::setUpLikeTheProgram(); }
    void SetUp() override
    {
        // Away from the screen's origin, so that parent and screen coordinates differ and a mix-up
        // shows.
        parent.setGeometry(200, 150, 600, 400);
        parent.show();
    }
    // Made anew for each test. It outlives the toast on the test's stack, which takes itself off
    // the parent's child list when destroyed.
    QWidget parent;
};

TEST_F(ToastOverParent, ChildToastPositions)
{
    Toast toast(&parent, false);
    // The expected place is a function because the toast's size depends on its text and is known
    // only once it is shown.
    struct Case { int position; QPoint (*expected)(QSize parent, QSize toast); };
    // Right and Bottom stay one pixel short of the edge: a 100x40 toast in the 600x400 parent goes
    // to (499, 180) and (250, 359). The value 7 is none of the named positions and is expected at
    // the origin.
    const Case cases[] = {
        {Toast::Top, [](QSize p, QSize t) { return QPoint((p.width() - t.width()) / 2, 0); }},
        {Toast::Right, [](QSize p, QSize t) { return QPoint(p.width() - 1 - t.width(), (p.height() - t.height()) / 2); }},
        {Toast::Bottom, [](QSize p, QSize t) { return QPoint((p.width() - t.width()) / 2, p.height() - 1 - t.height()); }},
        {Toast::Left, [](QSize p, QSize t) { return QPoint(0, (p.height() - t.height()) / 2); }},
        {Toast::Center, [](QSize p, QSize t) { return QPoint((p.width() - t.width()) / 2, (p.height() - t.height()) / 2); }},
        {7, [](QSize, QSize) { return QPoint(0, 0); }},
    };
    for (const Case &c : cases) {
        // The same toast is used throughout, so a call while it is still showing has to move it
        // too.
        toast.showToast(QStringLiteral("已复制"), 3000, Toast::Position(c.position));
        ASSERT_TRUE(toast.isVisible()) << c.position;
        EXPECT_EQ(toast.pos(), c.expected(parent.size(), toast.size())) << "position " << c.position;
    }
}

TEST_F(ToastOverParent, TopLevelToastSitsOverItsParentOnScreen)
{
    Toast toast(&parent, true);
    toast.showToast(QStringLiteral("直播中不支持切换模式"));
    ASSERT_TRUE(toast.isVisible());
    const QRect onScreen(parent.mapToGlobal(QPoint(0, 0)), parent.size());
    // Halving absorbs some rounding: 498 and 499 both become 249. No position was passed, so this
    // also pins the default to the centre.
    EXPECT_EQ(toast.geometry().center().x() / 2, onScreen.center().x() / 2);
    EXPECT_EQ(toast.geometry().center().y() / 2, onScreen.center().y() / 2);
}

TEST_F(ToastOverParent, TopLevelToastIsPushedBackOntoTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Only the parent's top-left corner stays on the screen; its right edge lies about 500 pixels
    // beyond, where Toast::Right would put the toast.
    parent.move(area.right() - 100, area.bottom() - 60);
    Toast toast(&parent, true);
    toast.showToast(QStringLiteral("a rather long message that will not fit in the corner"), 3000, Toast::Right);
    EXPECT_LE(toast.geometry().right(), area.right());
    EXPECT_LE(toast.geometry().bottom(), area.bottom());
}

TEST_F(ToastOverParent, LivesForItsDurationThenFadesOut)
{
    Toast toast(&parent, false);
    toast.showToast(QStringLiteral("上传失败，请重试"));
    EXPECT_TRUE(toast.isVisible());
    EXPECT_TRUE(toast.timer()->isActive());
    EXPECT_TRUE(toast.timer()->isSingleShot());
    EXPECT_EQ(toast.timer()->interval(), 3000);
    EXPECT_TRUE(waitFor([&] { return !toast.isVisible(); }, 10000));
    EXPECT_DOUBLE_EQ(toast.opacity(), 0.0);
}

TEST_F(ToastOverParent, SecondMessageReplacesTheFirstAndRestartsTheTime)
{
    Toast toast(&parent, false);
    toast.showToast(QStringLiteral("first"), 3000);
    toast.showToast(QStringLiteral("second"), 5000);
    EXPECT_TRUE(toast.isVisible());
    EXPECT_EQ(toast.label()->text(), QStringLiteral("second"));
    EXPECT_EQ(toast.timer()->interval(), 5000);
}

TEST_F(ToastOverParent, HidingTheParentFadesTheToastOut)
{
    Toast toast(&parent, false);
    // A minute is far beyond the wait below, so the duration running out cannot be what ends the
    // toast.
    toast.showToast(QStringLiteral("x"), 60000);
    parent.hide();
    EXPECT_FALSE(toast.timer()->isActive());
    EXPECT_TRUE(waitFor([&] { return !toast.isVisible(); }, 5000));
}

TEST_F(ToastOverParent, HiddenParentShowsNothing)
{
    parent.hide();
    Toast toast(&parent, false);
    toast.showToast(QStringLiteral("x"));
    EXPECT_FALSE(toast.isVisible());
}

TEST_F(ToastOverParent, WordWrapAt300)
{
    parent.resize(300, 200);
    Toast toast(&parent, false);
    toast.setWordWrap(true);
    const QString wide = QStringLiteral("这是一条很长很长的提示文字，它在三百像素宽的窗口里放不下一行");
    toast.showToast(wide);
    // Makes sure the text really is too wide for one line in the loaded font; otherwise wrapping
    // would not be put to the test.
    ASSERT_GT(toast.label()->fontMetrics().horizontalAdvance(wide), 244);
    EXPECT_TRUE(toast.label()->wordWrap());
    EXPECT_EQ(toast.label()->width(), 244);

    // Wrapping is still switched on, but it is decided per message: a short text has to undo the
    // wrap and the 244 pixel width left by the long one.
    toast.showToast(QStringLiteral("短"));
    EXPECT_FALSE(toast.label()->wordWrap());
    EXPECT_LT(toast.label()->width(), 244);
}

TEST_F(ToastOverParent, MessageIsPlainText)
{
    Toast toast(&parent, false);
    const QString message = QStringLiteral("<a href='x'>click</a>");
    toast.showToast(message);
    // text() returns the raw string in any format, so this is the check that shows the tags are
    // not interpreted.
    EXPECT_EQ(toast.label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(toast.label()->text(), message);
}

TEST(ToastWithoutParent, CentresOnThePrimaryScreen)
{
    Toast toast(nullptr, true);
    toast.showToast(QStringLiteral("x"));
    ASSERT_TRUE(toast.isVisible());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The available area need not start at (0, 0), hence the offset. In an area 1920 wide starting
    // at 0, a toast 200 wide goes to x = 860.
    EXPECT_EQ(toast.pos(), QPoint(area.x() + (area.width() - toast.width()) / 2,
                                  area.y() + (area.height() - toast.height()) / 2));
}
