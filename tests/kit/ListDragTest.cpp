// Reordering rows by a real drag on an X server: the pointer is driven through
// XTest (xdotool) while the list runs its drag loop.
#include "ui/kit/UIInteractiveWidget.h"
#include "ui/kit/UIListWidget.h"
#include "ui/kit/UIListWidgetItem.h"

#include "KitAssets.h"
#include "TestSupport.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

// One xdotool run for the whole gesture, started without waiting: the drag's
// own event loop runs while it moves the pointer.
bool dragGesture(QPoint from, QPoint to)
{
    // xdotool runs a chain of commands from one argument list, in order; the sleeps leave the list
    // time to handle each step.
    QStringList args = {QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                        QStringLiteral("sleep"), QStringLiteral("0.2"),
                        QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"),
                        QStringLiteral("0.2")};
    // Equal steps instead of one jump, so the list sees a run of moves with the button down. For a
    // drag 130 px down, the first step is 130 / 8, rounded to 16; the last one lands exactly on
    // the target.
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        const QPoint p = from + (to - from) * i / steps;
        args << QStringLiteral("mousemove") << QString::number(p.x()) << QString::number(p.y())
             << QStringLiteral("sleep") << QStringLiteral("0.08");
    }
    args << QStringLiteral("sleep") << QStringLiteral("0.3") << QStringLiteral("mouseup") << QStringLiteral("1");
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), args);
    if (!xdotool.waitForStarted(5000))
        return false;
    // waitForFinished would block this thread, and with it the list that has to answer the
    // pointer. The sleeps alone add up to 0.2 + 0.2 + 8 * 0.08 + 0.3 = 1.34 s, far below the
    // limit.
    const bool done = waitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 20000);
    // The release may still be queued when the tool exits; the drop has to be handled before the
    // caller reads the order.
    QTest::qWait(200);
    return done && xdotool.exitCode() == 0;
}

// Four rows of 40 px fill 160 of the list's 200 px, which leaves an empty strip below them to drop
// on. Each test gets a fresh list in the order 0, 1, 2, 3.
struct RealDrag : ::testing::Test
{
    static void SetUpTestSuite() { kittest::setUpLikeTheProgram(); }
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server";
        list.setGeometry(100, 100, 240, 200);
        for (int i = 0; i < 4; ++i) {
            auto *row = new UIInteractiveWidget;
            row->setFixedHeight(40);
            auto *layout = new QVBoxLayout(row);
            layout->setContentsMargins(8, 0, 0, 0);
            layout->addWidget(new QLabel(QStringLiteral("row %1").arg(i)));
            auto *item = new UIListWidgetItem(row);
            item->setSizeHint(QSize(240, 40));
            // The number travels with the item, so order() can tell where each original row went.
            item->setData(Qt::UserRole, i);
            list.addItem(item);
            list.bindItemWidget(item);
        }
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        QTest::qWait(200);
    }
    std::vector<int> order() const
    {
        std::vector<int> ids;
        for (int r = 0; r < list.count(); ++r)
            ids.push_back(list.item(r)->data(Qt::UserRole).toInt());
        return ids;
    }
    // The global point at y inside row r of the viewport.
    QPoint rowPoint(int r, int y) const { return list.viewport()->mapToGlobal(QPoint(60, r * 40 + y)); }

    UIListWidget list{nullptr, UIListWidget::Checkable};
};

} // namespace

TEST_F(RealDrag, FirstRowToTheLowerHalfOfTheLastMovesItToTheEnd)
{
    // The drop is at y = 3 * 40 + 30 = 150, in the lower half of row 3 (120 to 159), so the row
    // goes after it.
    ASSERT_TRUE(dragGesture(rowPoint(0, 20), rowPoint(3, 30)));
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 3, 0}));
    EXPECT_FALSE(list.dragInProgress());
    EXPECT_EQ(list.dropRow(), -2);
    // the row widgets moved with their rows
    for (int r = 0; r < list.count(); ++r) {
        auto *item = static_cast<UIListWidgetItem *>(list.item(r));
        EXPECT_EQ(list.itemWidget(item), item->widget());
        EXPECT_EQ(item->widget()->geometry().top(), r * 40) << r;
    }
}

TEST_F(RealDrag, DropsThatWouldNotMoveChangeNothing)
{
    // "just below itself" drops at y = 90, in the upper half of row 2: that is the gap under row
    // 1, where the row already stands. "below all rows" drops at y = 190, past the last row's end
    // at 160.
    struct Case { const char *name; int fromRow; int toRow; int toY; };
    const Case cases[] = {
        {"onto its own row", 1, 1, 12},
        {"just below itself", 1, 2, 10},
        {"below all rows", 0, 4, 30},
    };
    // The cases share one list, so a row moved by one case would upset the order expected by the
    // next.
    for (const Case &c : cases) {
        ASSERT_TRUE(dragGesture(rowPoint(c.fromRow, 20), rowPoint(c.toRow, c.toY))) << c.name;
        EXPECT_EQ(order(), (std::vector<int>{0, 1, 2, 3})) << c.name;
    }
}

TEST_F(RealDrag, LastRowToTheTopMovesItFirst)
{
    ASSERT_TRUE(dragGesture(rowPoint(3, 20), rowPoint(0, 5)));
    EXPECT_EQ(order(), (std::vector<int>{3, 0, 1, 2}));
}
