/*
 * Keeps one row per source, with the source id in Qt::UserRole, and looks the row up by id each
 * time, since rows shift and vanish. Drags, checks and menu picks leave as signals, while moves
 * made by moveItem run under m_moving so that they are not reported as drags. The checked state is
 * held both by the base list and by the row itself, and the code here changes the two together.
 * One tool tip bubble, made on first use, serves the row buttons by way of an anchor and a timer.
 */
#include "scene/UIInputSourceListWidget.h"

#include "scene/InputSourceListWidgetItem.h"
#include "scene/UIInputSourceActionToolTips.h"
#include "ui/kit/UIContextMenu.h"

#include <QCursor>
#include <QFile>
#include <QFocusEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <climits>

UIInputSourceListWidget::UIInputSourceListWidget(QWidget *parent)
    : UIListWidget(parent, UIListWidget::Checkable)
{
    QFile sheet(QStringLiteral(":/qss/input_source_list.qss"));
    // If the sheet cannot be opened, the list keeps its default look.
    if (sheet.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(sheet.readAll()));

    m_emptyHint = new QLabel(this);
    m_emptyHint->setStyleSheet(QStringLiteral("font-size: 14px; color: rgba(255,255,255,0.5);"));
    m_emptyHint->setText(QStringLiteral("暂未添加画面源"));
    m_emptyHint->setFixedSize(112, 16);

    // This signal comes before the move, while the dragged row can still be read at its old index.
    connect(model(), &QAbstractItemModel::rowsAboutToBeMoved, this,
            &UIInputSourceListWidget::onRowsAboutToBeMoved);
    connect(this, &UIListWidget::itemHovered, this, [this](UIListWidgetItem *item) {
        if (!item)
            hideActionToolTips();
    });
    connect(this, qOverload<UIListWidgetItem *, bool *>(&UIListWidget::itemChecked), this,
            [this](UIListWidgetItem *item, bool *) {
                // 0 stands for no checked source, so it cannot serve as a source id.
                emit itemChecked(item ? item->data(Qt::UserRole).toInt() : 0);
            });
    connect(this, &UIListWidget::itemMenuRequested, this,
            [this](UIListWidgetItem *item) { showContextMenu(item, true); });
}

UIInputSourceListWidget::~UIInputSourceListWidget()
{
    // A rename in progress ends when its editor loses the focus, which hiding brings
    // about: here, while the list is still whole. In QWidget's destructor the item
    // would signal through a list that is no longer one.
    hide();
}

void UIInputSourceListWidget::addItem(int id, int type, const QString &name, bool visible,
                                      bool locked, bool scrollTo)
{
    auto *item = new InputSourceListWidgetItem(this, type, name, visible, locked);
    // Set before the insertion, so that the row can be found by id as soon as it is in the list.
    item->setData(Qt::UserRole, id);
    insertItem(0, item);
    bindItemWidget(item);
    m_emptyHint->hide();
    if (scrollTo)
        scrollToItem(item, QAbstractItemView::EnsureVisible);
}

void UIInputSourceListWidget::clearItems()
{
    forgetItems();
    clear();
    m_emptyHint->show();
}

// Returns whether the check changed. An id that is not in the list gives a null target, which just
// unchecks the former row. itemChecked is not emitted here, so a caller answering that signal does
// not set off a loop.
bool UIInputSourceListWidget::checkItem(int id)
{
    const int row = findRow(id);
    auto *target = row >= 0 ? static_cast<UIListWidgetItem *>(item(row)) : nullptr;
    UIListWidgetItem *former = checkedItem();
    if (former == target)
        return false;
    setCheckedItems(target, former);
    // Both rows are tested first, so one that already has the right state is not updated again.
    if (former && former->checked()) {
        former->setChecked(false);
        former->updateState();
    }
    if (target && !target->checked()) {
        target->setChecked(true);
        target->updateState();
    }
    return true;
}

// Offset counts rows, downwards when positive. With 5 rows, moving row 1 by 2 passes 1 + 2 + 1 = 4
// as the destination and the row ends at 3; moving it by -1 passes 0.
void UIInputSourceListWidget::moveItem(int id, int offset, bool scrollTo)
{
    const int row = findRow(id);
    // An unknown id gives row -1 and ends here. A target outside the list is refused with a log
    // line, not clamped.
    if (row < 0 || row >= count() || row + offset < 0 || row + offset >= count()) {
        qCritical("FATAL invalid index %d+%d", row, offset);
        return;
    }
    if (offset == 0)
        return;
    // Makes onRowsAboutToBeMoved ignore this move; otherwise the owner would be told of its own
    // request.
    m_moving = true;
    // The destination counts positions before the move.
    model()->moveRow(QModelIndex(), row, QModelIndex(), row + offset + (offset > 0 ? 1 : 0));
    m_moving = false;
    if (scrollTo) {
        const int moved = findRow(id);
        if (moved >= 0)
            scrollToItem(item(moved), QAbstractItemView::EnsureVisible);
    }
}

int UIInputSourceListWidget::findRow(int id) const
{
    for (int row = 0; row < count(); ++row) {
        if (item(row)->data(Qt::UserRole).toInt() == id)
            return row;
    }
    return -1;
}

// The cast relies on addItem being the way rows get in. A row outside the list gives null.
InputSourceListWidgetItem *UIInputSourceListWidget::sourceItem(int row) const
{
    return static_cast<InputSourceListWidgetItem *>(item(row));
}

// Turns a drag into the same offset that moveItem takes. Row 1 dropped to end at row 3 arrives
// with destination 4 and gives 4 - 1 - 1 = 2; row 3 dropped at row 1 gives -2. The value sent is
// thus relative, not a target row.
void UIInputSourceListWidget::onRowsAboutToBeMoved(const QModelIndex &, int sourceStart, int,
                                                   const QModelIndex &, int destinationRow)
{
    if (m_moving)
        return;
    const int id = item(sourceStart)->data(Qt::UserRole).toInt();
    emit itemMoved(id, destinationRow - sourceStart - (destinationRow >= sourceStart ? 1 : 0));
}

void UIInputSourceListWidget::showContextMenu(UIListWidgetItem *listItem, bool atCursor)
{
    auto *row = static_cast<InputSourceListWidgetItem *>(listItem);
    if (!row)
        return;
    // The actions capture the id and not the row, which may be gone by the time they run.
    const int id = row->id();
    UIContextMenu menu(this);
    // The zero timer lets the action's handler return first, so a dialog opened by the receiver
    // does not run inside it.
    connect(menu.addAction(QStringLiteral("画面源设置")), &QAction::triggered, this, [this, id] {
        QTimer::singleShot(0, this, [this, id] { emit setItemRequested(id); });
    });
    connect(menu.addAction(QStringLiteral("重命名")), &QAction::triggered, this, [this, id] {
        const int r = findRow(id);
        if (r >= 0)
            sourceItem(r)->startRename();
    });
    UIContextMenu *order = UIContextMenu::addSubMenu(&menu, QStringLiteral("排序"));
    // Here 1 means one step up, the opposite sign to moveItem, where a row moves up by -1. The two
    // extremes ask for the top and the bottom.
    const QPair<const char *, int> entries[] = {
        {"上移", 1}, {"上移至顶层", INT_MAX}, {"下移", -1}, {"下移至底层", INT_MIN}};
    for (const auto &entry : entries) {
        const int offset = entry.second;
        connect(order->addAction(QString::fromUtf8(entry.first)), &QAction::triggered, this,
                [this, id, offset] { emit stackItemRequested(id, offset); });
    }
    connect(menu.addAction(QStringLiteral("等比例适配屏幕")), &QAction::triggered, this,
            [this, id] { emit fitItemRequested(id); });
    // Deferred for the same reason: the row is not deleted in the middle of the menu's own
    // handling.
    connect(menu.addAction(QStringLiteral("删除")), &QAction::triggered, this, [this, id] {
        QTimer::singleShot(0, this, [this, id] { removeSource(id); });
    });

    if (atCursor) {
        menu.exec(QCursor::pos());
        return;
    }
    const QRect rect = visualItemRect(row);
    // Opens the menu under the row, starting 185 pixels left of its right edge: a right edge at
    // 299 gives x = 114.
    const QPoint at = viewport()->mapToGlobal(QPoint(rect.right() - 185, rect.bottom()));
    row->setMenuOpen(true);
    menu.exec(at);
    // The row may be gone when the menu returns (a clear from a queued call).
    const int r = findRow(id);
    if (r >= 0)
        sourceItem(r)->setMenuOpen(false);
}

// The row is looked up again: the list may have changed while the menu ran.
void UIInputSourceListWidget::removeSource(int id)
{
    const int row = findRow(id);
    if (row < 0)
        return;
    QListWidgetItem *target = item(row);
    // Must be read before removeItem, after which the pointer may no longer be used.
    const bool wasChecked = target == checkedItem();
    removeItem(target);
    // Sent once the row is gone, so receivers see the list without it.
    emit itemRemoved(id, wasChecked);
    if (count() == 0)
        m_emptyHint->show();
}

// Unchecks like checkItem with an unknown id, but also reports it with id 0, because here the user
// caused it.
void UIInputSourceListWidget::giveUpCheckedItem()
{
    UIListWidgetItem *checked = checkedItem();
    if (!checked)
        return;
    setCheckedItems(nullptr, checked);
    checked->setChecked(false);
    checked->updateState();
    emit itemChecked(0);
}

void UIInputSourceListWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // A release on the empty area below the rows drops the check.
    if (!itemAt(event->pos()))
        giveUpCheckedItem();
    UIListWidget::mouseReleaseEvent(event);
}

void UIInputSourceListWidget::focusOutEvent(QFocusEvent *event)
{
    // Opening a menu or switching to another window must not lose the checked source; moving the
    // focus elsewhere in the window does.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        giveUpCheckedItem();
    UIListWidget::focusOutEvent(event);
}

void UIInputSourceListWidget::leaveEvent(QEvent *event)
{
    hideActionToolTips();
    UIListWidget::leaveEvent(event);
}

void UIInputSourceListWidget::resizeEvent(QResizeEvent *event)
{
    setDropIndicatorWidth(width() - 20);
    placeEmptyHint();
    // The bar floats over the rightmost 6 pixels at full height, so it has to be placed by hand on
    // each resize.
    if (QScrollBar *bar = floatingScrollBar())
        bar->setGeometry(width() - 6, 0, 6, height());
    UIListWidget::resizeEvent(event);
}

void UIInputSourceListWidget::placeEmptyHint()
{
    // In a list 300 wide the 112 pixel hint starts at (300 - 112) / 2 = 94.
    m_emptyHint->move((width() - m_emptyHint->width()) / 2, (height() - m_emptyHint->height()) / 2);
}

void UIInputSourceListWidget::showActionToolTips(QWidget *anchor, const QString &text)
{
    if (!m_actionToolTips) {
        // Its parent is the top-level window, so the bubble can reach beyond the list's edges.
        // window() is asked just once, so the list must already sit in its final window.
        m_actionToolTips = new UIInputSourceActionToolTips(window());
        m_actionToolTips->hide();
        m_tipTimer = new QTimer(this);
        m_tipTimer->setInterval(600);
        connect(m_tipTimer, &QTimer::timeout, this, &UIInputSourceListWidget::tipTick);
    }
    m_actionToolTips->setText(text);
    // start() also restarts a running timer, so going from one button to the next begins the 600
    // ms again.
    m_tipTimer->start();
    m_tipAnchor = anchor;
}

// The timer repeats until hideActionToolTips stops it, so the bubble is placed anew on each tick
// and follows an anchor that moves.
void UIInputSourceListWidget::tipTick()
{
    // The anchor is a QPointer and turns null if its button is deleted while the timer runs.
    if (!m_tipAnchor || !m_actionToolTips)
        return;
    const QPoint bottomCentre(m_tipAnchor->width() / 2, m_tipAnchor->height());
    // mapTo needs the bubble's parent to be an ancestor of the anchor, so the anchor must belong
    // to the same window.
    const QPoint at = m_tipAnchor->mapTo(m_actionToolTips->parentWidget(), bottomCentre);
    // Centres the bubble under the anchor with 2 pixels of overlap: for a 20 pixel button, the 116
    // pixel bubble starts 48 pixels to its left.
    m_actionToolTips->move(at.x() - m_actionToolTips->width() / 2, at.y() - 2);
    m_actionToolTips->show();
    m_actionToolTips->raise();
}

// May be called before any bubble was made, hence the null checks. Stopping the timer also cancels
// a bubble that is still waiting to appear.
void UIInputSourceListWidget::hideActionToolTips()
{
    m_tipAnchor = nullptr;
    if (m_tipTimer)
        m_tipTimer->stop();
    if (m_actionToolTips)
        m_actionToolTips->hide();
}
