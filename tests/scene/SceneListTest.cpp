// The scene tiles driven as a user would (offscreen): sizes, order and reuse,
// selection, inline rename limits and deletion after confirmation.
#include "scene/UISceneList.h"
#include "scene/UISceneListItem.h"
#include "ui/kit/QFlowLayout.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIMessageBox.h"

#include "tests/kit/KitAssets.h"
#include "TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Shows a real scene list in a window, drives it with simulated clicks and keys, and checks its
// signals, the order of its tiles and their look. The list reports a user's wish by signal and the
// tests act as its owner, calling select, setItems or addItem themselves. A confirmation box
// blocks inside removeItem, so its answer has to be scheduled before that call. Log lines are
// collected just around the one call whose message is checked.
QStringList g_info;
// The handler to go back to; capture also passes messages of all types on to it.
QtMessageHandler g_previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtInfoMsg)
        g_info << text;
    if (g_previous)
        g_previous(type, context, text);
}

// Answers the confirmation that is about to run; records its text.
void answerNextMessageBox(bool confirm, QStringList *seen)
{
    // Call this before removeItem: the box runs its own event loop, in which the timer fires after
    // 50 ms and finds it as the active modal widget. The list behind seen must live until then.
    QTimer::singleShot(50, [confirm, seen] {
        auto *box = qobject_cast<UIMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QLabel *label : box->findChildren<QLabel *>())
            *seen << label->text();
        (confirm ? box->mainButton() : box->slaveButton())->click();
    });
}

struct Scenes : ::testing::Test
{
    static void SetUpTestSuite() { kittest::setUpLikeTheProgram(); }
    void SetUp() override
    {
        list = std::make_unique<UISceneList>(nullptr);
        list->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    }
    // Gives ids 1 to count, so at first the tile with id n sits at position n - 1.
    void fill(int count)
    {
        QList<QPair<int, QString>> scenes;
        for (int i = 1; i <= count; ++i)
            scenes << qMakePair(i, QString("场景%1").arg(i));
        list->setItems(scenes);
    }
    QList<int> layoutIds()
    {
        QList<int> ids;
        for (int i = 0; i < list->tileCount(); ++i)
            ids << list->tileAt(i)->id();
        return ids;
    }
    // Takes a scene id, not a position; the id must be in the list.
    UISceneListItem *tile(int id) { return list->tileAt(list->findIndex(id)); }
    std::unique_ptr<UISceneList> list;
};

TEST_F(Scenes, TilesFitTheirNames)
{
    list->addItem(1, "ab");
    list->addItem(2, "a much longer scene name");
    EXPECT_EQ(tile(1)->width(), 62);
    EXPECT_EQ(tile(1)->height(), 26);
    EXPECT_EQ(tile(2)->width(), 86);
    // The short name gets a tile 62 wide, while the long one stops at 86 and its text is cut,
    // ending in the ellipsis U+2026.
    EXPECT_TRUE(tile(2)->nameEdit()->text().endsWith(QChar(0x2026))) << "elided";
    EXPECT_EQ(list->width(), 236);
    // The width is fixed at 236, so the height follows from how the tiles wrap into rows.
    EXPECT_EQ(list->height(), list->flowLayout()->heightForWidth(236));
}

TEST_F(Scenes, AddButtonStaysLastAndTilesAreReused)
{
    fill(3);
    QFlowLayout *layout = list->flowLayout();
    // Three tiles and the add button, which is an item of the layout but does not count as a tile.
    ASSERT_EQ(layout->count(), 4);
    EXPECT_EQ(layout->itemAt(3)->widget(), list->addButton());
    list->addItem(4, "场景4");
    EXPECT_EQ(layoutIds(), (QList<int>{1, 2, 3, 4}));
    EXPECT_EQ(layout->itemAt(4)->widget(), list->addButton());

    const QList<UISceneListItem *> firstTwo{list->tileAt(0), list->tileAt(1)};
    list->select(3);
    // Four tiles become two: the first two widgets are kept and given new ids and names, and the
    // other two go hidden into the pool.
    list->setItems({{7, "x"}, {8, "y"}});
    EXPECT_EQ(layoutIds(), (QList<int>{7, 8}));
    EXPECT_EQ(list->tileAt(0), firstTwo.at(0));
    EXPECT_EQ(list->tileAt(1), firstTwo.at(1));
    EXPECT_EQ(list->pool().size(), 2);
    for (UISceneListItem *pooled : list->pool())
        EXPECT_FALSE(pooled->isVisible());
    // The highlight was on the third tile, which is now in the pool, so no tile is checked.
    EXPECT_EQ(list->checkedTile(), nullptr);
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(list->tileAt(i)->isChecked());

    // Must be read before addItem, which takes this tile out of the pool.
    UISceneListItem *lastPooled = list->pool().last();
    list->addItem(9, "z");
    EXPECT_EQ(list->tileAt(2), lastPooled) << "last in, first out";
    EXPECT_TRUE(lastPooled->isVisible());

    QSignalSpy added(list.get(), &UISceneList::addClicked);
    list->addButton()->click();
    EXPECT_EQ(added.count(), 1);
}

TEST_F(Scenes, ClickAsksAndSelectHighlights)
{
    fill(3);
    list->select(1);
    QSignalSpy checked(list.get(), &UISceneList::itemChecked);
    QTest::mouseClick(tile(1), Qt::LeftButton);
    EXPECT_EQ(checked.count(), 0) << "the checked tile";
    QTest::mouseClick(tile(2), Qt::LeftButton);
    ASSERT_EQ(checked.count(), 1);
    // The second value is true for a click by the user; a switch caused by a deletion sends false.
    EXPECT_EQ(checked.first(), (QList<QVariant>{2, true}));
    EXPECT_EQ(list->checkedTile(), tile(1)) << "the highlight waits for select";

    g_info.clear();
    g_previous = qInstallMessageHandler(capture);
    list->select(2);
    qInstallMessageHandler(g_previous);
    EXPECT_TRUE(tile(2)->isChecked());
    EXPECT_FALSE(tile(1)->isChecked());
    EXPECT_TRUE(g_info.contains("switched to scene 2: 场景2"));
    // The tile that lost the highlight has the fainter white, 0.06, and the checked one twice
    // that, 0.12.
    EXPECT_TRUE(tile(1)->styleSheet().contains("rgba(255, 255, 255, 0.06)"));
    EXPECT_TRUE(tile(2)->styleSheet().contains("rgba(255, 255, 255, 0.12)"));
}

TEST_F(Scenes, DeletionNeedsConfirmationAndOneSceneStays)
{
    fill(3);
    list->select(2);
    QSignalSpy checked(list.get(), &UISceneList::itemChecked);
    QSignalSpy removed(list.get(), &UISceneList::itemRemoved);
    QSignalSpy toasts(list.get(), &UISceneList::showToastRequested);
    QStringList seen;

    answerNextMessageBox(false, &seen);
    list->removeItem(tile(3));
    EXPECT_TRUE(seen.contains("是否删除该场景及场景下所有画面源？"));
    EXPECT_EQ(layoutIds(), (QList<int>{1, 2, 3}));
    EXPECT_EQ(removed.count(), 0);

    answerNextMessageBox(true, &seen);
    list->removeItem(tile(3));
    EXPECT_EQ(checked.count(), 0) << "not the checked tile";
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.takeFirst().first().toInt(), 3);

    // The checked one: the switch to the first scene is asked for before the removal.
    QList<QString> sequence;
    // Connected only now, so that sequence holds the signals of the last deletion and their order
    // across both kinds.
    QObject::connect(list.get(), &UISceneList::itemChecked, list.get(),
            [&](int id, bool click) { sequence << QString("checked %1 %2").arg(id).arg(click); });
    QObject::connect(list.get(), &UISceneList::itemRemoved, list.get(),
            [&](int id) { sequence << QString("removed %1").arg(id); });
    answerNextMessageBox(true, &seen);
    list->removeItem(tile(2));
    // The 0 is false written as a number: this switch was not a click.
    EXPECT_EQ(sequence, (QList<QString>{"checked 1 0", "removed 2"}));
    // Nobody called select here. After a deletion the list moves the highlight itself, while after
    // a click it waits for its owner.
    EXPECT_EQ(list->checkedTile(), tile(1));
    EXPECT_EQ(list->height(), list->flowLayout()->heightForWidth(236));

    // No answer is scheduled, because the last scene is refused with a toast before a question is
    // asked; a box would block the test here.
    list->removeItem(tile(1));
    ASSERT_EQ(toasts.count(), 1);
    EXPECT_EQ(toasts.first().first().toString(), "至少保留1个场景");
    EXPECT_EQ(layoutIds(), QList<int>{1});
}

// Closing the window during a rename takes the focus from the name edit while the
// list is being destroyed: that rename must reach nobody.
TEST_F(Scenes, DestroyedDuringARenameSignalsNothing)
{
    fill(2);
    // The name edit can get the keyboard focus only in an active window.
    QApplication::setActiveWindow(list.get());
    UISceneListItem *item = tile(1);
    item->startRename();
    ASSERT_TRUE(testsupport::waitFor([&] { return item->nameEdit()->hasFocus(); }, 3000));
    QTest::keyClicks(item->nameEdit(), "x");
    int renamed = 0;
    // The probe is the receiver and outlives the list, so the connection still stands while the
    // list is being destroyed and a late signal would be counted.
    QObject probe;
    QObject::connect(list.get(), &UISceneList::itemRenamed, &probe, [&] { ++renamed; });
    list.reset();
    EXPECT_EQ(renamed, 0);
}

TEST_F(Scenes, RenameKeepsLimitsAndRefusesBlankNames)
{
    fill(2);
    UISceneListItem *item = tile(1);
    QSignalSpy renamed(list.get(), &UISceneList::itemRenamed);
    QSignalSpy toasts(list.get(), &UISceneList::showToastRequested);

    item->startRename();
    EXPECT_TRUE(item->styleSheet().contains("1px solid rgba(255, 46, 67, 0.7)"));
    // The first key then replaces the old name, whose three characters would otherwise count
    // towards the limit of five.
    item->nameEdit()->selectAll();
    QTest::keyClicks(item->nameEdit(), "abcdefg");
    EXPECT_EQ(item->nameEdit()->text(), "abcde");
    // Seven characters are typed and five fit, so "f" and "g" are refused with a toast each.
    ASSERT_EQ(toasts.count(), 2) << "one per refused character";
    EXPECT_EQ(toasts.first().first().toString(), "最多可输入5字符");
    QTest::keyClick(item->nameEdit(), Qt::Key_Return);
    ASSERT_EQ(renamed.count(), 1);
    EXPECT_EQ(renamed.first(), (QList<QVariant>{1, "abcde"}));
    EXPECT_EQ(item->name(), "abcde");

    toasts.clear();
    item->startRename();
    item->nameEdit()->selectAll();
    // Two spaces are within the limit and raise no toast while typing. Return then refuses the
    // blank name: one toast, no signal, the old name back in the edit, and the rename ends.
    QTest::keyClicks(item->nameEdit(), "  ");
    QTest::keyClick(item->nameEdit(), Qt::Key_Return);
    EXPECT_EQ(renamed.count(), 1);
    ASSERT_EQ(toasts.count(), 1);
    EXPECT_EQ(toasts.first().first().toString(), "名称不能为空");
    EXPECT_EQ(item->name(), "abcde");
    EXPECT_EQ(item->nameEdit()->text(), "abcde");
    EXPECT_FALSE(item->isRenaming());
}

} // namespace
