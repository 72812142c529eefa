#include "ui/kit/KitFunctions.h"

#include "KitAssets.h"
#include "TestSupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

struct LimitCase {
    const char *name;
    const char *text;
    int maxLength;
    int cursor; // -1: no cursor
    bool changed;
    const char *out;
    int cursorAfter;
};

class LimitTextLength : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LimitTextLength, KeepsTheLimit)
{
    const LimitCase &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    QString out = QStringLiteral("untouched");
    int cursor = c.cursor;
    const bool changed = limitTextLength(text, c.maxLength, c.cursor < 0 ? nullptr : &cursor, &out);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(out.toStdString(), c.out);
    if (c.cursor >= 0) {
        EXPECT_EQ(cursor, c.cursorAfter);
    }
    if (changed) {
        EXPECT_LE(out.toUcs4().size(), c.maxLength);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LimitTextLength, ::testing::Values(
    LimitCase{"WithinLimit", "abcd", 4, 2, false, "untouched", 2},
    LimitCase{"NoCursorKeepsHead", "abcdef", 4, -1, true, "abcd", -1},
    // "ab" + pasted "XY" + "cd", cursor after the paste
    LimitCase{"PasteInMiddleLosesItsTail", "abXYcd", 4, 4, true, "abcd", 2},
    LimitCase{"PasteAtEnd", "abcdXY", 4, 6, true, "abcd", 4},
    // cursor near the start: fewer clusters before it than code points too many
    LimitCase{"CursorNearStartStillLimits", "XYZabcdef", 4, 1, true, "YZab", 0},
    LimitCase{"CursorAtStartStillLimits", "abcdef", 4, 0, true, "abcd", 0},
    // a surrogate pair is one code point and one cluster
    LimitCase{"AstralCodePoints", "a\xF0\x9F\x98\x80\xF0\x9F\x98\x80" "b", 3, 5, true,
              "a\xF0\x9F\x98\x80" "b", 3},
    LimitCase{"NoCursorAstral", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2, -1, true,
              "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", -1}),
    [](const ::testing::TestParamInfo<LimitCase> &caseInfo) { return std::string(caseInfo.param.name); });

TEST(LimitTextLengthBoundary, CursorInsideAClusterIsRefused)
{
    // e + combining acute: position 1 lies inside the cluster
    const QString text = QString::fromUtf8("e\xCC\x81" "abcd");
    int cursor = 1;
    QString out = QStringLiteral("untouched");
    EXPECT_FALSE(limitTextLength(text, 3, &cursor, &out));
    EXPECT_EQ(out, QStringLiteral("untouched"));
    EXPECT_EQ(cursor, 1);
}

TEST(HiDpiImagePath, PlainFileAtScaleOne)
{
    kittest::addImageSearchPath();
    // The test runs at the session's own factor (1 here unless QT_SCALE_FACTOR is set).
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        GTEST_SKIP() << "runs at scale 1 only";
    EXPECT_EQ(hiDpiImagePath(QStringLiteral("images:close#4.png")), QStringLiteral("images:close#4.png"));
    EXPECT_EQ(hiDpiImagePath(QStringLiteral(":/qss/app.qss")), QStringLiteral(":/qss/app.qss"));
}

TEST(CenterParent, CentresOnTheParentsScreenRectangle)
{
    QWidget parent;
    parent.setGeometry(100, 100, 401, 301);
    parent.show();
    QWidget dialog(&parent, Qt::Tool);
    dialog.resize(100, 50);
    centerParent(&dialog);
    const QPoint origin = parent.mapToGlobal(QPoint(0, 0));
    // (x0 + x1 + 1) / 2 - w / 2, rounded half up: 200.5 - 50 -> 151 from the origin
    EXPECT_EQ(dialog.pos(), origin + QPoint(151, 126));
}

TEST(CenterParent, WithoutParentUsesTheFirstScreen)
{
    QWidget window;
    window.resize(200, 100);
    centerParent(&window);
    const QRect screen = QGuiApplication::screens().first()->geometry();
    EXPECT_EQ(window.geometry().center().x() / 2, screen.center().x() / 2);
    EXPECT_EQ(window.geometry().center().y() / 2, screen.center().y() / 2);
}

TEST(CenterParent, ChildWidgetIsLeftAlone)
{
    QWidget parent;
    QWidget child(&parent);
    child.move(7, 9);
    centerParent(&child);
    EXPECT_EQ(child.pos(), QPoint(7, 9));
}

TEST(CenterOnPrimaryScreen, CentresOnThePrimaryScreen)
{
    QWidget window;
    window.resize(300, 200);
    centerOnPrimaryScreen(&window);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window.x(), int((screen.left() + screen.right() + 1) / 2.0 - 150 + 0.5));
    EXPECT_EQ(window.y(), int((screen.top() + screen.bottom() + 1) / 2.0 - 100 + 0.5));
}

TEST(RefreshHoverState, TopLevelWidgetIsNotChanged)
{
    QWidget window;
    EXPECT_FALSE(refreshHoverState(&window));
}

TEST(RefreshHoverState, FollowsTheCursor)
{
    QWidget window;
    window.resize(200, 200);
    window.show();
    QWidget child(&window);
    // The child goes where the cursor is not (of two places apart, one is free; without
    // a pointer, as offscreen, the cursor stands at the window's corner).
    const QPoint cursor = window.mapFromGlobal(QCursor::pos());
    QRect place(0, 0, 50, 50);
    if (place.contains(cursor))
        place.moveTo(100, 100);
    child.setGeometry(place);
    ASSERT_FALSE(child.geometry().contains(cursor));
    // The cursor is not over the child: flagged under the mouse, it is put right.
    child.setAttribute(Qt::WA_UnderMouse, true);
    EXPECT_TRUE(refreshHoverState(&child));
    EXPECT_FALSE(child.testAttribute(Qt::WA_UnderMouse));
    EXPECT_FALSE(refreshHoverState(&child));
}
