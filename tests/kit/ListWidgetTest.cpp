// Hover, check and menu handling of the row list, driven by the row widgets'
// own mouse events (offscreen).
#include "ui/kit/UIInteractiveWidget.h"
#include "ui/kit/UIListWidget.h"
#include "ui/kit/UIListWidgetItem.h"

#include "KitAssets.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A row that counts its state updates, as a derived row restyles itself.
class CountingItem : public UIListWidgetItem
{
public:
    explicit CountingItem(QWidget *widget) : UIListWidgetItem(widget) {}
    // Only counts; the tests use the number to see that a state change reaches the row once and a
    // repeated one not at all.
    void updateState() override { ++updates; }
    int updates = 0;
};

// Events go straight to the row widgets, so no real pointer is needed. The list is null until a
// test calls build().
struct Rows : ::testing::Test
{
    static void SetUpTestSuite()
    {
        kittest::setUpLikeTheProgram();
        // QSignalSpy stores signal arguments as QVariant, which needs the pointer type registered
        // before value<UIListWidgetItem *>() can read it back.
        qRegisterMetaType<UIListWidgetItem *>();
    }

    void build(int flags, int count = 4)
    {
        // A second call destroys the earlier list together with its rows while items still points
        // at them, so the caller clears items first, as ClickTable does.
        list = std::make_unique<UIListWidget>(nullptr, flags);
        list->resize(240, 200);
        for (int i = 0; i < count; ++i) {
            auto *row = new UIInteractiveWidget;
            row->setFixedHeight(40);
            auto *item = new CountingItem(row);
            item->setSizeHint(QSize(240, 40));
            list->addItem(item);
            list->bindItemWidget(item);
            items.push_back(item);
        }
        list->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    }
    static void enter(CountingItem *item)
    {
        // sendEvent delivers before it returns and does not take ownership, so the event can live
        // on the stack and the result can be checked on the next line.
        QEvent e(QEvent::Enter);
        QApplication::sendEvent(item->widget(), &e);
    }
    static void leave(CountingItem *item)
    {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(item->widget(), &e);
    }
    static void click(CountingItem *item, Qt::MouseButton button)
    {
        // A release alone is enough: checking and the menu hang on it, not on the press.
        QTest::mouseRelease(item->widget(), button, Qt::NoModifier, QPoint(5, 5));
    }

    std::unique_ptr<UIListWidget> list;
    // Not owning; the list owns the items. The index is the row at the time of building.
    std::vector<CountingItem *> items;
};

} // namespace

TEST_F(Rows, HoverMovesBetweenRowsAndLeaves)
{
    build(UIListWidget::Checkable);
    QSignalSpy hovered(list.get(), &UIListWidget::itemHovered);
    enter(items[0]);
    enter(items[1]);
    EXPECT_FALSE(items[0]->hovered());
    EXPECT_TRUE(items[1]->hovered());
    // No Leave was sent to the first row: entering the second one is what cleared it.
    EXPECT_EQ(items[0]->updates, 2); // set, then cleared
    EXPECT_EQ(list->hoveredItem(), items[1]);
    EXPECT_EQ(list->cursor().shape(), Qt::PointingHandCursor);
    enter(items[1]); // the same row again changes nothing
    leave(items[1]);
    EXPECT_FALSE(items[1]->hovered());
    EXPECT_EQ(list->hoveredItem(), nullptr);
    EXPECT_EQ(list->cursor().shape(), Qt::ArrowCursor);
    // Moving from row to row emits once, with the new row and no null in between; only the final
    // leave reports null.
    ASSERT_EQ(hovered.count(), 3);
    EXPECT_EQ(hovered.at(0).at(0).value<UIListWidgetItem *>(), items[0]);
    EXPECT_EQ(hovered.at(1).at(0).value<UIListWidgetItem *>(), items[1]);
    EXPECT_EQ(hovered.at(2).at(0).value<UIListWidgetItem *>(), nullptr);
}

TEST_F(Rows, ClickTable)
{
    struct Case {
        const char *name;
        int flags;
        Qt::MouseButton button;
        bool veto;
        bool checked;
        int menus;
    };
    const Case cases[] = {
        {"left click checks", UIListWidget::Checkable, Qt::LeftButton, false, true, 0},
        {"right click checks and asks for the menu", UIListWidget::Checkable, Qt::RightButton, false, true, 1},
        {"a veto blocks check and menu", UIListWidget::Checkable, Qt::RightButton, true, false, 0},
        {"not checkable: menu only", 0, Qt::RightButton, false, false, 1},
        {"middle button does nothing", UIListWidget::Checkable, Qt::MiddleButton, false, false, 0},
    };
    for (const Case &c : cases) {
        items.clear();
        build(c.flags);
        int asked = 0;
        // The list is also the context object, so the connection goes with it when the next
        // build() replaces it. That matters because the lambda holds the loop's own variables by
        // reference.
        QObject::connect(list.get(), &UIListWidget::itemChecked, list.get(),
                         [&](UIListWidgetItem *, bool *valid) {
                             ++asked;
                             // Left unwritten, the flag lets the click through, as the first case
                             // shows.
                             if (c.veto)
                                 *valid = false;
                         });
        QSignalSpy menus(list.get(), &UIListWidget::itemMenuRequested);
        click(items[2], c.button);
        // The question is asked even when the list is not checkable; only the middle button skips
        // it.
        EXPECT_EQ(asked, c.button == Qt::MiddleButton ? 0 : 1) << c.name;
        EXPECT_EQ(items[2]->checked(), c.checked) << c.name;
        EXPECT_EQ(list->checkedItem() == items[2], c.checked) << c.name;
        EXPECT_EQ(menus.count(), c.menus) << c.name;
    }
}

TEST_F(Rows, CheckMovesFromRowToRow)
{
    build(UIListWidget::Checkable);
    click(items[0], Qt::LeftButton);
    click(items[3], Qt::LeftButton);
    EXPECT_FALSE(items[0]->checked());
    EXPECT_TRUE(items[3]->checked());
    EXPECT_EQ(list->previousCheckedItem(), items[0]);
    // Once for being checked, once for losing the check to row 3.
    EXPECT_EQ(items[0]->updates, 2);
}

TEST_F(Rows, RemovingTheHoveredAndCheckedRowForgetsIt)
{
    build(UIListWidget::Checkable);
    click(items[1], Qt::LeftButton);
    enter(items[1]);
    // Created after enter(), so it counts only what the removal emits.
    QSignalSpy hovered(list.get(), &UIListWidget::itemHovered);
    // From here on items[1] is compared with nothing and not dereferenced, so the test does not
    // depend on whether removal deletes the item.
    list->removeItem(items[1]);
    ASSERT_EQ(hovered.count(), 1);
    EXPECT_EQ(hovered.at(0).at(0).value<UIListWidgetItem *>(), nullptr);
    EXPECT_EQ(list->hoveredItem(), nullptr);
    EXPECT_EQ(list->checkedItem(), nullptr);
    EXPECT_EQ(list->count(), 3);
}

TEST_F(Rows, KeysAndPressesLeaveTheCurrentItemAlone)
{
    build(0);
    list->setCurrentRow(1);
    list->setFocus();
    QTest::keyClick(list.get(), Qt::Key_Down);
    QTest::keyClick(list.get(), Qt::Key_Up);
    EXPECT_EQ(list->currentRow(), 1);
    // y = 140 lies in row 3 (120 to 159), not in the current row 1, so a press that selected its
    // row would show.
    QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 140));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 140));
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(list->selectedItems().size(), 1);
}

TEST_F(Rows, FloatingBarShowsOnlyWhenTheListScrolls)
{
    // Three rows need 3 * 40 = 120 px of the 200 available, so there is nothing to scroll. The six
    // added below make 360 px, which also leaves room for the scroll values 30 and 10.
    build(UIListWidget::FloatingScrollBar, 3);
    QScrollBar *bar = list->floatingScrollBar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->objectName(), QStringLiteral("floating"));
    EXPECT_FALSE(bar->isVisible());
    for (int i = 0; i < 6; ++i) {
        auto *row = new UIInteractiveWidget;
        auto *item = new CountingItem(row);
        item->setSizeHint(QSize(240, 40));
        list->addItem(item);
        list->bindItemWidget(item);
    }
    // The bar appears only after the list has laid out the new rows, which may take a turn of the
    // event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, 3000));
    // A strip 6 px wide along the right edge, here from x = 234, over the full height.
    EXPECT_EQ(bar->geometry(), QRect(list->width() - 6, 0, 6, list->height()));
    // The two bars follow each other in both directions, so each is moved once and the other read.
    list->verticalScrollBar()->setValue(30);
    EXPECT_EQ(bar->value(), 30);
    bar->setValue(10);
    EXPECT_EQ(list->verticalScrollBar()->value(), 10);
}
