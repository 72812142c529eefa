// Flow layout, context menu, avatar and adaptive line edit (offscreen).
#include "ui/kit/QFlowLayout.h"
#include "ui/kit/UIAdaptiveLineEdit.h"
#include "ui/kit/UIAvatar.h"
#include "ui/kit/UIContextMenu.h"

#include "KitAssets.h"
#include "TestSupport.h"

#include <QFontMetrics>
#include <QSignalSpy>
#include <QTest>
#include <QWidgetItem>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

struct SmallWidgets : ::testing::Test
{
    static void SetUpTestSuite() { kittest::setUpLikeTheProgram(); }
};

// The fixed size leaves the layout no room to stretch or shrink a tile, so positions can be worked
// out exactly. The parent owns the tile.
QWidget *tile(QWidget *parent, int w, int h)
{
    auto *t = new QWidget(parent);
    t->setFixedSize(w, h);
    return t;
}

} // namespace

TEST_F(SmallWidgets, FlowLayoutHeightsForWidths)
{
    QWidget host;
    auto *flow = new QFlowLayout(&host, 0, 8, 8);
    for (int i = 0; i < 5; ++i)
        flow->addWidget(tile(&host, 110, 70));
    // Width 236 holds two tiles (228 px) but not three (346 px), so five tiles need three rows.
    // 582 is exactly 5 * 110 + 4 * 8, and an exact fit does not wrap. 100 is narrower than one
    // tile, yet each still gets a row.
    struct Case { int width; int height; };
    // rows of n tiles: n * 110 + (n - 1) * 8 must fit
    const Case cases[] = {{100, 5 * 70 + 4 * 8}, {236, 3 * 70 + 2 * 8}, {354, 2 * 70 + 8},
                          {582, 70}, {1000, 70}};
    for (const Case &c : cases)
        EXPECT_EQ(flow->heightForWidth(c.width), c.height) << c.width;
    EXPECT_TRUE(flow->hasHeightForWidth());
    EXPECT_EQ(flow->expandingDirections(), Qt::Orientations());
    // The size of the largest single tile, not of a row, since the layout can always wrap.
    EXPECT_EQ(flow->minimumSize(), QSize(110, 70));
}

TEST_F(SmallWidgets, FlowLayoutPlacesAndWraps)
{
    QWidget host;
    auto *flow = new QFlowLayout(&host, 0, 8, 8);
    QWidget *tiles[3];
    for (QWidget *&t : tiles) {
        t = tile(&host, 110, 70);
        flow->addWidget(t);
    }
    // Called directly, so the host need not be shown. The third tile would end at 346, past 236,
    // and wraps to y = 70 + 8 = 78.
    flow->setGeometry(QRect(0, 0, 236, 300));
    EXPECT_EQ(tiles[0]->geometry(), QRect(0, 0, 110, 70));
    EXPECT_EQ(tiles[1]->geometry(), QRect(118, 0, 110, 70));
    EXPECT_EQ(tiles[2]->geometry(), QRect(0, 78, 110, 70));

    // a tile wider than the rectangle stays in the first row
    QFlowLayout single(nullptr, 4, 8, 8);
    QWidget *wide = tile(&host, 400, 50);
    // The layout takes the item, while the tile itself still belongs to the host.
    single.addItem(new QWidgetItem(wide));
    single.setGeometry(QRect(0, 0, 200, 100));
    // Only the margin of 4 shifts the tile; wrapping before the first tile would leave an empty
    // row above it.
    EXPECT_EQ(wide->geometry().topLeft(), QPoint(4, 4));
    EXPECT_EQ(single.heightForWidth(200), 4 + 50 + 4);
    // Callers walk a layout until itemAt() returns null, so an index out of range must give null
    // and leave the items alone.
    EXPECT_EQ(single.itemAt(single.count()), nullptr);
    EXPECT_EQ(single.takeAt(-1), nullptr);
    EXPECT_EQ(single.count(), 1);
}

TEST_F(SmallWidgets, AvatarIsRoundWithATransparentCorner)
{
    UIAvatar avatar;
    avatar.resize(48, 48);
    avatar.setAvatar(QString()); // the default picture
    const QImage picture = avatar.picture().toImage();
    // The picture is in device pixels, so the sample points below are taken from its own size and
    // not from 48.
    ASSERT_EQ(picture.size(), QSize(48, 48) * avatar.devicePixelRatioF());
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2).alpha(), 255);

    avatar.setAvatar(testsupport::scratchDir() + "/missing.png");
    const QImage empty = avatar.picture().toImage();
    // A file that cannot be loaded leaves the picture transparent; it neither falls back to the
    // default nor keeps the previous one.
    EXPECT_EQ(empty.pixelColor(empty.width() / 2, empty.height() / 2).alpha(), 0);

    QSignalSpy clicked(&avatar, &UIAvatar::clicked);
    // The right button counts as a click too.
    QTest::mouseClick(&avatar, Qt::RightButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(SmallWidgets, SubMenuOpensFourPixelsFurtherRightEveryTime)
{
    UIContextMenu menu;
    EXPECT_TRUE(menu.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(menu.windowFlags() & Qt::NoDropShadowWindowHint);
    EXPECT_TRUE(menu.testAttribute(Qt::WA_TranslucentBackground));
    UIContextMenu *sub = UIContextMenu::addSubMenu(&menu, QStringLiteral("切换场景"));
    sub->addAction(QStringLiteral("场景1"));
    EXPECT_EQ(sub->parent(), &menu);
    EXPECT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions().at(0)->menu(), sub);
    // The second round opens at the same point, so a shift that added up, or that happened only
    // the first time, would show.
    for (int round = 0; round < 2; ++round) {
        sub->popup(QPoint(100, 100));
        const QPoint placed = sub->pos();
        // The shift comes after popup() has returned, so the position read above is still the
        // unshifted one.
        ASSERT_TRUE(waitFor([&] { return sub->pos() != placed; }, 2000)) << round;
        EXPECT_EQ(sub->pos(), placed + QPoint(4, 0)) << round;
        sub->hide();
    }
}

TEST_F(SmallWidgets, AdaptiveLineEditFollowsItsText)
{
    UIAdaptiveLineEdit edit;
    // The qualified call asks the base class, whose height is kept while the width is replaced.
    const int h = edit.QLineEdit::sizeHint().height();
    EXPECT_EQ(edit.sizeHint(), QSize(0, h)); // before any text
    edit.setText(QStringLiteral("我的直播间"));
    // Measured with the edit's own font, so the expected width holds whichever font was loaded.
    const int w = QFontMetrics(edit.font()).horizontalAdvance(edit.text()) + 6;
    EXPECT_EQ(edit.sizeHint(), QSize(w, h));
    edit.clear();
    EXPECT_EQ(edit.sizeHint(), QSize(w, h)); // keeps its last width
    edit.setText(QString(200, QLatin1Char('W')));
    // 200 wide letters overrun the default limit, so the width stops there.
    EXPECT_EQ(edit.sizeHint().width(), 466);
    // Set by name to go through the declared property; the size hint follows at once, without a
    // new text.
    edit.setProperty("maxWidth", 300);
    EXPECT_EQ(edit.maxWidth(), 300);
    EXPECT_EQ(edit.sizeHint().width(), 300);
    EXPECT_EQ(edit.font().pixelSize(), 18);
    EXPECT_EQ(edit.alignment(), Qt::AlignCenter);
}
