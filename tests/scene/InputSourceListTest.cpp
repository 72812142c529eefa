// The source list driven as a user would (offscreen): row looks per state, inline
// rename limits, reorder offsets, tool tips and deletion from the row menu.
#include "scene/InputSourceListWidgetItem.h"
#include "scene/UIInputSourceActionToolTips.h"
#include "scene/UIInputSourceListWidget.h"
#include "ui/kit/UIImageButton.h"

#include "tests/kit/KitAssets.h"
#include "TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Globals, because a Qt message handler is a plain function and cannot carry state of its own.
QStringList g_critical;
QtMessageHandler g_previous = nullptr;

// Keeps the critical messages and passes every message on, so the log stays complete.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtCriticalMsg)
        g_critical << text;
    // The handler is already active while qInstallMessageHandler is still returning the previous
    // one, so this can be null for a moment.
    if (g_previous)
        g_previous(type, context, text);
}

// Picks an entry of the menu that is about to run, once it is up.
void chooseFromNextMenu(const QStringList &path)
{
    // Must be called before the menu is shown: showContextMenu blocks while the menu is up, and
    // the timer fires inside that loop. The path is copied because the caller's list may be gone
    // by then.
    QTimer::singleShot(50, [path] {
        QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QAction *chosen = nullptr;
        for (const QString &title : path) {
            // Reset on each level, so a missing title fails instead of reusing the entry above it.
            // For 排序, 上移 the first round steps into the submenu and the second finds the entry
            // there.
            chosen = nullptr;
            for (QAction *action : menu->actions()) {
                if (action->text() == title)
                    chosen = action;
            }
            ASSERT_NE(chosen, nullptr) << title.toStdString();
            if (chosen->menu())
                menu = chosen->menu();
        }
        // Triggering an action from code does not close its menu. What is still open is closed
        // here, or the blocked showContextMenu would not return.
        chosen->trigger();
        qobject_cast<QMenu *>(QApplication::activePopupWidget())->close();
        while (QApplication::activePopupWidget())
            QApplication::activePopupWidget()->close();
    });
}

// Each test gets its own shown list; rows are looked up by id, since positions change with moves
// and deletions.
struct SourceList : ::testing::Test
{
    static void SetUpTestSuite() { kittest::setUpLikeTheProgram(); }
    void SetUp() override
    {
        list = std::make_unique<UIInputSourceListWidget>(nullptr);
        // The name widths expected below belong to this width.
        list->resize(264, 300);
        list->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    }
    InputSourceListWidgetItem *row(int id) { return list->sourceItem(list->findRow(id)); }
    // Ids from the top row to the bottom one.
    QList<int> order()
    {
        QList<int> ids;
        for (int r = 0; r < list->count(); ++r)
            ids << list->sourceItem(r)->id();
        return ids;
    }
    // A pointer, so that a test can destroy the list before it ends.
    std::unique_ptr<UIInputSourceListWidget> list;
};

TEST_F(SourceList, EmptyHintFollowsTheRows)
{
    EXPECT_TRUE(list->emptyHint()->isVisible());
    EXPECT_EQ(list->emptyHint()->text(), "暂未添加画面源");
    EXPECT_EQ(list->emptyHint()->geometry().center().x(), list->rect().center().x());
    list->addItem(7, 1, "cam", true, false, true);
    EXPECT_FALSE(list->emptyHint()->isVisible());

    QSignalSpy removed(list.get(), &UIInputSourceListWidget::itemRemoved);
    // Armed first, as the next call does not return until the menu is closed.
    chooseFromNextMenu({"删除"});
    list->showContextMenu(row(7), true);
    // The removal may be signalled after the menu has closed, hence the wait. Its second argument
    // is false because the row was not the checked one.
    ASSERT_TRUE(testsupport::waitFor([&] { return removed.count() == 1; }, 3000));
    EXPECT_EQ(removed.first().at(0).toInt(), 7);
    EXPECT_FALSE(removed.first().at(1).toBool());
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(list->emptyHint()->isVisible());
}

TEST_F(SourceList, RowShowsWhatItsStateAsks)
{
    // Three inputs, then what the row must look like for them.
    struct Case
    {
        const char *name;
        bool visible, locked, hovered;
        bool visibleButton, lockedButton, moreButton;
        int nameWidth;
        const char *nameClass;
        const char *icon;
    };
    // The name's width depends on which button shows, not on how many: none leaves 212, the lock
    // alone 154, and the visibility button alone 114, the same as all three.
    const Case cases[] = {
        {"hidden, unlocked, idle", false, false, false, true, false, false, 114, "Hidden", "_normal"},
        {"hidden, unlocked, hovered", false, false, true, true, true, true, 114, "", "_hover"},
        {"visible, locked, idle", true, true, false, false, true, false, 154, "", "_hover"},
        {"visible, unlocked, idle", true, false, false, false, false, false, 212, "", "_hover"},
    };
    int id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Ids run from 1 in the order of the table, which the checks after the loop rely on.
        list->addItem(++id, 2, "window", c.visible, c.locked, false);
        InputSourceListWidgetItem *item = row(id);
        item->setHovered(c.hovered);
        item->updateState();
        // isVisibleTo asks for the button's state within its row, whether or not the row itself is
        // on screen.
        EXPECT_EQ(item->visibleButton()->isVisibleTo(item->widget()), c.visibleButton);
        EXPECT_EQ(item->lockedButton()->isVisibleTo(item->widget()), c.lockedButton);
        EXPECT_EQ(item->moreButton()->isVisibleTo(item->widget()), c.moreButton);
        EXPECT_EQ(item->nameEdit()->width(), c.nameWidth);
        EXPECT_EQ(item->nameEdit()->property("class").toString(), c.nameClass);
        EXPECT_TRUE(item->typeIconPath().startsWith("images:scene_window")) << item->typeIconPath().toStdString();
        EXPECT_TRUE(item->typeIconPath().contains(c.icon));
        // Only the first case, hidden and not hovered, gives frame 3.
        EXPECT_EQ(item->visibleButton()->normalFrame(), c.visible || c.hovered ? 1 : 3);
    }
    EXPECT_EQ(row(1)->background()->property("class").toString(), "");
    // Row 2 is still marked as hovered from the loop.
    EXPECT_EQ(row(2)->background()->property("class").toString(), "ItemBgHover");
    // True reports a change; checking the same row again changes nothing and returns false.
    EXPECT_TRUE(list->checkItem(3));
    EXPECT_FALSE(list->checkItem(3));
    EXPECT_EQ(row(3)->background()->property("class").toString(), "ItemBgChecked");
    EXPECT_EQ(row(3)->nameEdit()->width(), 114) << "a checked row shows all buttons";
}

TEST_F(SourceList, RenameKeepsLimitsAndRefusesBlankNames)
{
    list->addItem(1, 0, "picture", true, false, false);
    InputSourceListWidgetItem *item = row(1);
    QSignalSpy renamed(list.get(), &UIInputSourceListWidget::itemRenamed);
    QSignalSpy toasts(list.get(), &UIInputSourceListWidget::showToastRequested);

    // An empty toast marks a name that is accepted.
    struct Case
    {
        QString typed;
        QString stored;
        QString toast;
    };
    // Spaces alone are refused like an empty name, but spaces around a letter are kept: names are
    // not trimmed.
    const Case cases[] = {
        {"   ", "picture", "名称不能为空"},
        {"", "picture", "名称不能为空"},
        {" a ", " a ", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        renamed.clear();
        toasts.clear();
        item->startRename();
        EXPECT_EQ(item->background()->property("class").toString(), "ItemBgRename");
        EXPECT_EQ(item->nameEdit()->text(), item->name());
        // Clears the old name first, so that the case which types nothing really ends with an
        // empty edit.
        item->nameEdit()->selectAll();
        QTest::keyClick(item->nameEdit(), Qt::Key_Backspace);
        QTest::keyClicks(item->nameEdit(), c.typed);
        QTest::keyClick(item->nameEdit(), Qt::Key_Return);
        EXPECT_FALSE(item->isRenaming());
        EXPECT_EQ(item->name(), c.stored);
        // A refused name is not signalled as a rename: the old one stays and a toast appears
        // instead.
        EXPECT_EQ(renamed.count(), c.toast.isEmpty() ? 1 : 0);
        if (c.toast.isEmpty())
            EXPECT_EQ(renamed.first().at(1).toString(), c.stored);
        ASSERT_EQ(toasts.count(), c.toast.isEmpty() ? 0 : 1);
        if (!c.toast.isEmpty())
            EXPECT_EQ(toasts.first().first().toString(), c.toast);
    }

    // A sixteenth character typed in the middle loses the character before the cursor.
    toasts.clear();
    // The text has 15 characters, the limit. X typed at position 5 makes 16, and the character
    // before the cursor, X itself, goes again: text and cursor end where they began.
    item->startRename();
    item->nameEdit()->setText("abcdefghijklmno");
    item->nameEdit()->setCursorPosition(5);
    QTest::keyClicks(item->nameEdit(), "X");
    EXPECT_EQ(item->nameEdit()->text(), "abcdefghijklmno");
    EXPECT_EQ(item->nameEdit()->cursorPosition(), 5);
    ASSERT_EQ(toasts.count(), 1);
    EXPECT_EQ(toasts.first().first().toString(), "最多可输入15字符");

    // The limit also holds for names set from code: 20 characters are cut to 15.
    item->setName(QString(20, QChar('n')));
    EXPECT_EQ(item->name().size(), 15);
}

// Closing the window during a rename takes the focus from the name edit while the
// list is being destroyed: the rename that ends then must not be signalled by it.
TEST_F(SourceList, DestroyedDuringARenameSignalsNothing)
{
    list->addItem(1, 0, "picture", true, false, false);
    // The edit can only get the focus in the active window, and losing that focus is what this
    // test is about.
    QApplication::setActiveWindow(list.get());
    row(1)->startRename();
    ASSERT_TRUE(testsupport::waitFor([&] { return row(1)->nameEdit()->hasFocus(); }, 3000));
    // Changes the name, so the interrupted rename would have something to report.
    QTest::keyClicks(row(1)->nameEdit(), "x");
    int renamed = 0;
    // Lives outside the list, so the connection does not depend on a receiver that is being
    // destroyed along with it.
    QObject probe;
    QObject::connect(list.get(), &UIInputSourceListWidget::itemRenamed, &probe, [&] { ++renamed; });
    list.reset();
    EXPECT_EQ(renamed, 0);
}

TEST_F(SourceList, MovesReportSignedOffsets)
{
    // New rows go to the top, so adding 1, 2, 3 gives 3, 2, 1.
    for (int id : {1, 2, 3})
        list->addItem(id, 0, QString("s%1").arg(id), true, false, false);
    ASSERT_EQ(order(), (QList<int>{3, 2, 1}));
    QSignalSpy moved(list.get(), &UIInputSourceListWidget::itemMoved);

    // What a drop does: the model moves the row before the destination position.
    list->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0);
    // Id 1 went from row 2 to row 0, so the offset is -2: upwards is negative.
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.takeFirst(), (QList<QVariant>{1, -2}));
    EXPECT_EQ(order(), (QList<int>{1, 3, 2}));
    // The destination is counted before the row is taken out. Row 1 moved before position 3 ends
    // in row 2, so the offset is 1, not 2.
    list->model()->moveRow(QModelIndex(), 1, QModelIndex(), 3);
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.takeFirst(), (QList<QVariant>{3, 1}));
    EXPECT_EQ(order(), (QList<int>{1, 2, 3}));

    // Uses the same signs as itemMoved: -2 takes id 3 from the last row to the first, and 2 takes
    // it back.
    list->moveItem(3, -2, false);
    EXPECT_EQ(order(), (QList<int>{3, 1, 2}));
    list->moveItem(3, 2, true);
    EXPECT_EQ(order(), (QList<int>{1, 2, 3}));
    EXPECT_EQ(moved.count(), 0) << "moves the main window asks for are not user moves";

    g_critical.clear();
    g_previous = qInstallMessageHandler(capture);
    list->moveItem(1, -1, false);
    list->moveItem(99, 1, false);
    // Restored before the checks, so that their own messages are not recorded.
    qInstallMessageHandler(g_previous);
    // Each message shows the row plus the offset. The unknown id 99 counts as row -1, and -1+1
    // would be a valid row 0, so the row has to be checked as well as the sum.
    EXPECT_EQ(g_critical, (QStringList{"FATAL invalid index 0+-1", "FATAL invalid index -1+1"}));
    EXPECT_EQ(order(), (QList<int>{1, 2, 3}));
}

TEST_F(SourceList, CheckedRowIsGivenUpOnlyForRealFocusLoss)
{
    list->addItem(1, 1, "cam", true, false, false);
    list->addItem(2, 2, "screen", true, false, false);
    QSignalSpy checked(list.get(), &UIInputSourceListWidget::itemChecked);
    QTest::mouseClick(row(2)->widget(), Qt::LeftButton);
    ASSERT_EQ(checked.count(), 1);
    EXPECT_EQ(checked.takeFirst().first().toInt(), 2);
    EXPECT_TRUE(row(2)->checked());

    // A menu popping up or a switch to another window takes the focus only for a while, so the row
    // stays checked.
    for (Qt::FocusReason reason : {Qt::PopupFocusReason, Qt::ActiveWindowFocusReason}) {
        QFocusEvent out(QEvent::FocusOut, reason);
        QApplication::sendEvent(list.get(), &out);
    }
    EXPECT_EQ(checked.count(), 0);
    // Sent twice to show that the second loss, with nothing checked any more, is not signalled
    // again. Id 0 stands for no row.
    for (int i = 0; i < 2; ++i) {
        QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
        QApplication::sendEvent(list.get(), &out);
    }
    ASSERT_EQ(checked.count(), 1);
    EXPECT_EQ(checked.first().first().toInt(), 0);
    EXPECT_FALSE(row(2)->checked());
    // The row given up is remembered as the previous one.
    EXPECT_EQ(list->previousCheckedItem(), row(2));

    // Deleting the checked row tells the main window it was the current one.
    list->checkItem(1);
    QSignalSpy removed(list.get(), &UIInputSourceListWidget::itemRemoved);
    chooseFromNextMenu({"删除"});
    list->showContextMenu(row(1), false);
    ASSERT_TRUE(testsupport::waitFor([&] { return removed.count() == 1; }, 3000));
    // True tells the receiver that the removed row was the checked one.
    EXPECT_EQ(removed.first(), (QList<QVariant>{1, true}));
    EXPECT_EQ(list->checkedItem(), nullptr);
}

TEST_F(SourceList, MenuEntriesAndButtonsBecomeRequests)
{
    list->addItem(5, 1, "cam", true, false, false);
    QSignalSpy stack(list.get(), &UIInputSourceListWidget::stackItemRequested);
    QSignalSpy settings(list.get(), &UIInputSourceListWidget::setItemRequested);
    QSignalSpy visible(list.get(), &UIInputSourceListWidget::itemVisibleClicked);
    QSignalSpy locked(list.get(), &UIInputSourceListWidget::itemLockedClicked);

    // Here up is positive, the opposite of the row offsets in itemMoved. INT_MAX and INT_MIN ask
    // for the very top and bottom. The list only passes the request on and does not move the row
    // itself.
    const QPair<QString, int> orders[] = {
        {"上移", 1}, {"上移至顶层", INT_MAX}, {"下移", -1}, {"下移至底层", INT_MIN}};
    for (const auto &entry : orders) {
        chooseFromNextMenu({"排序", entry.first});
        list->showContextMenu(row(5), true);
        // Stacking requests are there as soon as the menu returns, unlike the settings request
        // below.
        ASSERT_FALSE(stack.isEmpty()) << entry.first.toStdString();
        EXPECT_EQ(stack.takeFirst(), (QList<QVariant>{5, entry.second}));
    }
    chooseFromNextMenu({"画面源设置"});
    list->showContextMenu(row(5), true);
    EXPECT_EQ(settings.count(), 0) << "deferred until the menu has closed";
    ASSERT_TRUE(testsupport::waitFor([&] { return settings.count() == 1; }, 3000));

    InputSourceListWidgetItem *item = row(5);
    // Emitted by hand in place of a real pointer. The tool tip may not exist yet, so the poll
    // checks for null first.
    emit item->visibleButton()->entered();
    ASSERT_TRUE(testsupport::waitFor([&] { return list->actionToolTips() && list->actionToolTips()->isVisible(); }, 3000));
    EXPECT_EQ(list->actionToolTips()->text(), "设置隐藏");
    // The row is visible, so the click asks for false. The open tool tip changes at once to name
    // the opposite action.
    QTest::mouseClick(item->visibleButton(), Qt::LeftButton);
    EXPECT_EQ(visible.takeFirst(), (QList<QVariant>{5, false}));
    EXPECT_EQ(list->actionToolTips()->text(), "取消隐藏");
    // The tool tip follows the click to the lock button, although no entered signal came from it.
    QTest::mouseClick(item->lockedButton(), Qt::LeftButton);
    EXPECT_EQ(locked.takeFirst(), (QList<QVariant>{5, true}));
    EXPECT_EQ(list->actionToolTips()->text(), "解锁画面");
    emit item->lockedButton()->leaved();
    EXPECT_FALSE(list->actionToolTips()->isVisible());
}

} // namespace
