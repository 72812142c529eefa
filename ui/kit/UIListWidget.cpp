/*
 * Keeps the hover, check and drag-reorder state of a list whose rows are widgets. The signals of a
 * bound row lead to onItemEntered, onItemLeaved and onItemClicked, which set the flags on the item
 * and let it restyle itself. A drag starts in mouseMoveEvent; while it runs, dragMoveEvent and
 * autoScrollTick both keep m_insertionRow current, and dropEvent moves the row there through the
 * model. The row height is measured once, on the first row dragged, so the drag code counts on
 * rows of equal height.
 */
#include "ui/kit/UIListWidget.h"

#include "ui/kit/ItemDelegate.h"
#include "ui/kit/StyleClass.h"
#include "ui/kit/UIInteractiveWidget.h"
#include "ui/kit/UIListWidgetItem.h"

#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

namespace {

constexpr int kEdgeBand = 25;      // auto-scroll band at the top and the bottom
// At the 10 ms interval set in dragEnterEvent this is a wait of about 0.2 s in the band before
// scrolling starts, so a drag that just passes through does not scroll.
constexpr int kTicksBeforeScroll = 20;
constexpr int kTopRepaintBand = 80;

// The widget under a global position, skipping those that let wheels through.
QWidget *wheelTarget(const QPoint &globalPos)
{
    QWidget *w = QApplication::widgetAt(globalPos);
    while (w && w->property("IgnoreWheel").toBool())
        w = w->parentWidget();
    return w;
}

} // namespace

UIListWidget::UIListWidget(QWidget *parent, int flags)
    : QListWidget(parent)
    , m_flags(flags)
{
    setAcceptDrops(true);

    m_autoScrollTimer = new QTimer(this);
    m_autoScrollTimer->setTimerType(Qt::PreciseTimer);
    connect(m_autoScrollTimer, &QTimer::timeout, this, &UIListWidget::autoScrollTick);

    // Runs inside setValue(), so autoScrollTick can read the new position from m_scrollValue right
    // after it has moved the bar.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) { m_scrollValue = v; });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int max) { m_scrollMaximum = max; });

    setItemDelegate(new ItemDelegate(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // autoScrollTick depends on this: it scrolls in steps of 1 and adds the scroll value to a
    // cursor position in pixels.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    if (m_flags & FloatingScrollBar) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_floatingBar = new QScrollBar(Qt::Vertical, this);
        m_floatingBar->setObjectName(QLatin1String(StyleClass::ScrollBarFloating));
        m_floatingBar->hide();
        QScrollBar *native = verticalScrollBar();
        // The two bars drive each other without looping, because a scroll bar emits valueChanged
        // only when its value really changes.
        connect(m_floatingBar, &QScrollBar::valueChanged, native, &QScrollBar::setValue);
        connect(native, &QScrollBar::valueChanged, m_floatingBar, &QScrollBar::setValue);
        connect(native, &QScrollBar::rangeChanged, this, [this, native](int min, int max) {
            m_floatingBar->setVisible(min < max);
            m_floatingBar->setRange(min, max);
            m_floatingBar->setPageStep(native->pageStep());
        });
    }
}

// Call once per item, after the item is in the list: a second call would connect the signals again
// and run each handler twice. The lambdas hold the bare item pointer, so the item must outlive any
// signal of its row widget. A row widget of another type is shown but reports no hover or clicks.
void UIListWidget::bindItemWidget(UIListWidgetItem *item)
{
    if (!item)
        return;
    setItemWidget(item, item->widget());
    auto *row = qobject_cast<UIInteractiveWidget *>(item->widget());
    if (!row)
        return;
    connect(row, &UIInteractiveWidget::entered, this, [this, item] { onItemEntered(item); });
    connect(row, &UIInteractiveWidget::leaved, this, &UIListWidget::onItemLeaved);
    connect(row, &UIInteractiveWidget::clicked, this,
            [this, item](Qt::MouseButton button) { onItemClicked(item, button); });
}

void UIListWidget::removeItem(QListWidgetItem *item)
{
    if (!item)
        return;
    // The pointers to the item are cleared before it is deleted, so no getter can return a
    // dangling one. Receivers of itemHovered(nullptr) run while the item is still in the list.
    if (item == m_hoveredItem) {
        m_hoveredItem = nullptr;
        emit itemHovered(nullptr);
    }
    if (item == m_checkedItem)
        m_checkedItem = nullptr;
    if (item == m_previousHoveredItem)
        m_previousHoveredItem = nullptr;
    if (item == m_previousCheckedItem)
        m_previousCheckedItem = nullptr;
    // takeItem() hands ownership to the caller, so the item has to be deleted here.
    delete takeItem(row(item));
}

void UIListWidget::onItemEntered(UIListWidgetItem *item)
{
    setCursor(Qt::PointingHandCursor);
    m_previousHoveredItem = m_hoveredItem;
    m_hoveredItem = item;
    if (m_previousHoveredItem == m_hoveredItem)
        return;
    // The old row may still be marked when the next one is entered without a leave in between;
    // clearing it here keeps a single row highlighted.
    if (m_previousHoveredItem && m_previousHoveredItem->hovered()) {
        m_previousHoveredItem->setHovered(false);
        m_previousHoveredItem->updateState();
    }
    if (!item->hovered()) {
        item->setHovered(true);
        item->updateState();
    }
    emit itemHovered(item);
}

void UIListWidget::onItemLeaved()
{
    setCursor(Qt::ArrowCursor);
    if (m_hoveredItem) {
        if (m_hoveredItem->hovered()) {
            m_hoveredItem->setHovered(false);
            m_hoveredItem->updateState();
        }
        // hoveredItem() still returns the row being left while receivers of this signal run; it
        // becomes null only afterwards.
        emit itemHovered(nullptr);
    }
    m_hoveredItem = nullptr;
    m_previousHoveredItem = nullptr;
}

void UIListWidget::onItemClicked(UIListWidgetItem *item, Qt::MouseButton button)
{
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return;
    // A receiver may set valid to false to refuse the click, or may delete the list, which the
    // guard detects before any member is touched. As valid lives on this stack frame, receivers
    // must be connected directly, not queued. The signal is sent on each left or right click, also
    // without Checkable and for the row already checked.
    bool valid = true;
    QPointer<UIListWidget> guard(this);
    emit itemChecked(item, &valid);
    if (!guard || !valid)
        return;
    if (m_flags & Checkable) {
        // A click on the checked row makes both pointers equal, so nothing is restyled and
        // previousCheckedItem() then returns that same row.
        m_previousCheckedItem = m_checkedItem;
        m_checkedItem = item;
        if (m_previousCheckedItem != m_checkedItem) {
            if (m_previousCheckedItem && m_previousCheckedItem->checked()) {
                m_previousCheckedItem->setChecked(false);
                m_previousCheckedItem->updateState();
            }
            if (!item->checked()) {
                item->setChecked(true);
                item->updateState();
            }
        }
    }
    // Comes last, so that in a Checkable list the row is already the checked one when its menu is
    // asked for.
    if (button == Qt::RightButton)
        emit itemMenuRequested(item);
}

bool UIListWidget::eventFilter(QObject *, QEvent *)
{
    return false;
}

void UIListWidget::mousePressEvent(QMouseEvent *event)
{
    // No base handling: a press neither selects nor moves the current item.
    if (event->buttons() & Qt::LeftButton)
        m_pressPos = event->pos();
}

void UIListWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if ((event->pos() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    // Looks up the row at the press position, not at the current one: the cursor may have reached
    // a neighbour by the time the drag distance is exceeded.
    auto *item = dynamic_cast<UIListWidgetItem *>(itemAt(m_pressPos));
    if (!item || !item->widget())
        return;
    QWidget *rowWidget = item->widget();
    // Measured only once, as -1 means not yet known. A 40 px row gives a half height of 19.
    if (m_itemHeight == -1) {
        m_itemHeight = rowWidget->height();
        m_halfItemHeight = m_itemHeight / 2 - 1;
    }
    m_dragRow = row(item);

    const QPixmap pixmap = item->dragPixmap();
    const QSize pixmapSize = (QSizeF(pixmap.size()) / pixmap.devicePixelRatio()).toSize();
    // The picture is taken as centred on the row, in logical pixels. For a 300x40 row and a 280x36
    // picture diff is 20x4, so a cursor at (100, 20) in the row gets the hot spot (90, 18) and the
    // picture does not jump when the drag starts.
    const QSize diff = rowWidget->size() - pixmapSize;
    const QPoint inWidget = rowWidget->mapFromGlobal(event->globalPos());

    auto *drag = new QDrag(this);
    drag->setMimeData(new QMimeData);
    drag->setPixmap(pixmap);
    drag->setHotSpot(inWidget - QPoint(diff.width() / 2, diff.height() / 2));
    // Blocks until the drag ends, while the drag handlers below run from inside it. m_dragRow and
    // the heights must therefore be set before this call. The mime data stays empty because those
    // handlers recognise the drag by its source.
    drag->exec(Qt::MoveAction);
}

void UIListWidget::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        // Ignored so that the arrows do not move the current item; the key goes on to the parent
        // widget.
        event->ignore();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void UIListWidget::resizeEvent(QResizeEvent *event)
{
    if (m_floatingBar)
        m_floatingBar->setGeometry(width() - 6, 0, 6, height());
    QListWidget::resizeEvent(event);
}

void UIListWidget::repaintBand(const QRect &band)
{
    viewport()->update(band);
}

void UIListWidget::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    m_dragInProgress = true;
    m_autoScrollTimer->start(10);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

// Finds the gap nearest to pos by probing half a row higher. With 40 px rows, an unscrolled list
// and pos.y() = 90, the probe at 71 hits row 1: the insertion row is 2 and the repainted band
// covers y 40 to 119, the rows on both sides of the gap. If the probe hits no row, m_insertionRow
// is -1 and a drop moves nothing.
void UIListWidget::updateIndicator(const QPoint &pos)
{
    const int W = viewport()->width();
    const int ih = m_itemHeight;
    const int hh = m_halfItemHeight;
    QListWidgetItem *above = itemAt(QPoint(pos.x(), pos.y() - hh));
    m_dropRow = above ? row(above) : -1;
    m_previousIndicatorArea = m_indicatorArea;
    if (pos.y() < hh) {
        m_indicatorArea = QRect(0, 0, W, ih);
    } else {
        const int y = pos.y() - hh;
        // The ih > 0 test keeps the remainder from dividing by zero.
        m_indicatorArea = QRect(0, y - (ih > 0 ? y % ih : 0), W, 2 * ih);
    }
    if (m_indicatorArea != m_previousIndicatorArea) {
        repaintBand(m_previousIndicatorArea);
        repaintBand(m_indicatorArea);
    }
    m_insertionRow = above ? row(above) + 1 : -1;
}

void UIListWidget::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    const QPoint pos = event->pos();
    const int H = viewport()->height();
    if (m_autoScrollTicks >= kTicksBeforeScroll) {
        // Closer to the edge, faster: 10 ms at the band's inner end, 1 ms at the edge.
        if (pos.y() >= H - kEdgeBand)
            m_autoScrollTimer->setInterval((H - pos.y() + 5) / 3);
        else if (pos.y() <= kEdgeBand)
            m_autoScrollTimer->setInterval((pos.y() + 5) / 3);
    }
    // Over the upper half of a row height at the top the target is the place before the first row,
    // which a probe half a row higher could not find.
    if (pos.y() < m_halfItemHeight) {
        m_previousIndicatorArea = m_indicatorArea;
        m_indicatorArea = QRect(0, 0, viewport()->width(), m_itemHeight);
        m_dropRow = -1;
        repaintBand(QRect(0, 0, viewport()->width(), kTopRepaintBand));
        m_insertionRow = 0;
    } else {
        updateIndicator(pos);
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void UIListWidget::autoScrollTick()
{
    // Asks for the cursor position itself instead of waiting for move events, so scrolling goes on
    // while the cursor rests in the band.
    const QPoint pos = viewport()->mapFromGlobal(QCursor::pos());
    const int H = viewport()->height();
    const int W = viewport()->width();
    const int V = m_scrollValue;
    const int M = m_scrollMaximum;
    if (pos.y() >= H - kEdgeBand && V < M) {
        if (m_autoScrollTicks < kTicksBeforeScroll) {
            ++m_autoScrollTicks;
            return;
        }
        verticalScrollBar()->setValue(V + 1);
        // The content has moved under the cursor, so the target row is worked out again even
        // though the cursor stayed still.
        if (m_scrollValue + pos.y() >= m_halfItemHeight)
            updateIndicator(pos);
    } else if (pos.y() <= kEdgeBand && V > 0) {
        if (m_autoScrollTicks < kTicksBeforeScroll) {
            ++m_autoScrollTicks;
            return;
        }
        verticalScrollBar()->setValue(V - 1);
        // The cursor's height within the whole content. With a half height of 19, scroll 5 and y
        // 10 give 15, the place before the first row. A cursor above the viewport can make it
        // negative (scroll 3, y -8 gives -5), and then there is no target.
        const int c = m_scrollValue + pos.y();
        if (c >= m_halfItemHeight) {
            updateIndicator(pos);
        } else if (c >= 0) {
            m_dropRow = -1;
            repaintBand(QRect(0, 0, W, kTopRepaintBand));
            m_insertionRow = 0;
        } else {
            m_dropRow = -2;
            repaintBand(QRect(0, 0, W, m_itemHeight));
            m_insertionRow = -1;
        }
    } else {
        // Leaving the band, or reaching the end of the scroll range, starts the wait anew.
        m_autoScrollTicks = 0;
    }
}

void UIListWidget::dragLeaveEvent(QDragLeaveEvent *event)
{
    // A leave carries no source; it ends only a drag this list took in.
    if (!m_dragInProgress) {
        event->ignore();
        return;
    }
    m_autoScrollTimer->stop();
    m_dropRow = -2;
    const QRect dragBand(0, m_dragRow * m_itemHeight, viewport()->width(), m_itemHeight);
    if (!m_indicatorArea.contains(dragBand))
        repaintBand(m_indicatorArea);
    m_dragInProgress = false;
    m_insertionRow = -1;
    event->accept();
}

void UIListWidget::dropEvent(QDropEvent *event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    m_dragInProgress = false;
    m_autoScrollTimer->stop();
    m_dropRow = -2;
    repaintBand(m_indicatorArea);
    // m_insertionRow counts the rows as they are before the move. For dragged row 3, both 3 and 4
    // mean the place it already has; dragging row 1 to insertion row 4 makes it row 3. A negative
    // value means there was no target.
    if (m_insertionRow < 0 || m_insertionRow == m_dragRow || m_insertionRow == m_dragRow + 1) {
        event->ignore();
        return;
    }
    // A model that refuses the move (a fixed row, a proxy without moves) must not
    // see the drop reported as done.
    if (!model()->moveRow(QModelIndex(), m_dragRow, QModelIndex(), m_insertionRow)) {
        qWarning("[ListDrag] move refused from=%d to=%d", m_dragRow, m_insertionRow);
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void UIListWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
}

bool UIListWidget::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::Wheel)
        return QListWidget::viewportEvent(event);
    const QPoint globalPos = static_cast<QWheelEvent *>(event)->globalPosition().toPoint();
    // Taken before the base class scrolls, to be compared with the widget under the same point
    // afterwards.
    QWidget *before = wheelTarget(globalPos);
    const bool result = QListWidget::viewportEvent(event);
    QWidget *after = wheelTarget(globalPos);
    // The content moved under a still cursor: let the rows' hover follow it.
    if (before != after) {
        // Leave has to be posted before Enter: onItemLeaved clears whichever row is hovered, so in
        // the other order it would wipe out the new one. The event queue owns and deletes both
        // events.
        if (before)
            QApplication::postEvent(before, new QEvent(QEvent::Leave));
        if (after)
            QApplication::postEvent(after, new QEvent(QEvent::Enter));
    }
    return result;
}
