/*
 * Checks the combo box and its popup as a user meets them: the mark on the pressed row, the popup
 * window, the overlay scroll bar, the shortened text and the room for the check mark. A fixture
 * fills a real box and shows it, since the geometry and the popup only exist for a visible widget.
 * Tests that open the popup wait for it to appear before they touch its rows.
 */
#include "ui/kit/UIComboBox.h"
#include "ui/kit/UIComboBoxListView.h"
#include "ui/kit/UIComboBoxPopupDelegate.h"

#include "KitAssets.h"
#include "TestSupport.h"

#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::waitFor;

struct Combo : ::testing::Test
{
    static void SetUpTestSuite() { kittest::setUpLikeTheProgram(); }
    // Appends to the items already there, so a test that fills twice has to clear the box first.
    // With a count of 0 it only sizes and shows the box.
    void fill(int count)
    {
        for (int i = 0; i < count; ++i)
            box.addItem(QStringLiteral("HD Webcam %1 with a rather long device name").arg(i));
        box.resize(200, 36);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    }
    UIComboBoxListView *view() const { return static_cast<UIComboBoxListView *>(box.view()); }
    UIComboBox box;
};

TEST_F(Combo, PressedRowIsMarkedUntilThePopupHides)
{
    fill(4);
    box.showPopup();
    ASSERT_TRUE(waitFor([&] { return view()->isVisible(); }, 3000));
    const QModelIndex row2 = box.model()->index(2, 0);
    const QRect rect = view()->visualRect(row2);
    // Pressed but not released, because a release would choose the row and could close the popup
    // before the mark is read.
    QTest::mousePress(view()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    EXPECT_TRUE(row2.data(UIComboBox::PressedRole).toBool());
    EXPECT_EQ(view()->pressedIndex(), row2);
    EXPECT_FALSE(box.model()->index(1, 0).data(UIComboBox::PressedRole).toBool());
    box.hidePopup();
    ASSERT_TRUE(waitFor([&] { return !view()->isVisible(); }, 3000));
    // The mark has to go with the popup, or the row would still look pressed the next time the
    // list opens.
    EXPECT_FALSE(row2.data(UIComboBox::PressedRole).toBool());
    EXPECT_FALSE(view()->pressedIndex().isValid());
}

TEST_F(Combo, PopupWindowIsFramelessAndTranslucent)
{
    fill(2);
    QWidget *popup = box.view()->window();
    EXPECT_TRUE(popup->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(popup->windowFlags() & Qt::NoDropShadowWindowHint);
    EXPECT_TRUE(popup->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(UIComboBox::checkMark().isNull());
}

TEST_F(Combo, OverlayBarOnlyForALongList)
{
    struct Case { int rows; bool bar; };
    for (const Case &c : {Case{3, false}, Case{30, true}}) {
        box.clear();
        fill(c.rows);
        box.showPopup();
        ASSERT_TRUE(waitFor([&] { return view()->isVisible(); }, 3000));
        QTest::qWait(50);
        EXPECT_EQ(view()->overlayBar()->isVisible(), c.bar) << c.rows;
        if (c.bar) {
            // The bar is 4 px wide with a gap of 4 px to the right edge. It starts 6 px from the
            // top and runs to the bottom: in a view 200 px wide it covers x 192 to 195.
            EXPECT_EQ(view()->overlayBar()->geometry(),
                      QRect(view()->width() - 8, 6, 4, view()->height() - 6));
        }
        box.hidePopup();
    }
}

TEST_F(Combo, DisplayedTextTable)
{
    fill(0);
    box.setPlaceholderText(QStringLiteral("请选择摄像头"));
    EXPECT_EQ(box.displayedText(), QStringLiteral("请选择摄像头"));
    box.addItem(QStringLiteral("HD Webcam with a rather long device name that does not fit"));
    box.setCurrentIndex(0);
    EXPECT_TRUE(box.displayedText().endsWith(QChar(0x2026)));
    // The box is 200 px wide and 40 px are kept free, so the shortened text with its ellipsis may
    // take 160 px at most.
    EXPECT_LE(box.fontMetrics().horizontalAdvance(box.displayedText()), box.width() - 40);
    // A margin of -1 switches the shortening off, and the full text comes back even though it does
    // not fit.
    box.setElideMargin(-1);
    EXPECT_EQ(box.displayedText(), box.currentText());
}

TEST_F(Combo, HoverClassOnlyWhenEnabled)
{
    fill(1);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&box, &enter);
    EXPECT_EQ(box.property("class").toString(), QStringLiteral("Hover"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&box, &leave);
    EXPECT_EQ(box.property("class").toString(), QString());
    box.setEnabled(false);
    // The same enter event is sent again to the disabled box, so only the enabled state differs
    // from the first case.
    QApplication::sendEvent(&box, &enter);
    EXPECT_EQ(box.property("class").toString(), QString());
}

TEST_F(Combo, RowTextKeepsRoomForTheCheckMark)
{
    fill(0);
    auto *delegate = static_cast<UIComboBoxPopupDelegate *>(box.view()->itemDelegate());
    const QRect row(0, 11, 200, 39);
    // Both sides keep 21 px, which leaves 158 of the 200 px. Once there is a current item and the
    // mark is on, the right side keeps 50 px and the text gets 129. The vertical extent of the row
    // is passed through unchanged.
    EXPECT_EQ(delegate->textRect(row), QRect(21, 11, 200 - 21 - 21, 39)); // no current item yet
    box.addItem(QStringLiteral("1080P"));
    box.setCurrentIndex(0);
    EXPECT_EQ(delegate->textRect(row), QRect(21, 11, 200 - 21 - 50, 39));
    box.setShowCheckMark(false);
    EXPECT_EQ(delegate->textRect(row), QRect(21, 11, 200 - 21 - 21, 39));
}
