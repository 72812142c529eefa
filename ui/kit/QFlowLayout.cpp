/*
 * Arranges items in rows that wrap at the available width. One routine, doLayout, serves two
 * callers: setGeometry lets it move the items, heightForWidth runs it as a dry run, so the
 * reported height and the placed rows follow the same arithmetic. Gaps are looked up in steps,
 * from the constructor's values through the parent to the style of the item's widget. The layout
 * owns its items and deletes them in the destructor.
 */
#include "ui/kit/QFlowLayout.h"

#include <QWidget>

#include <algorithm>

QFlowLayout::QFlowLayout(QWidget *parent, int margin, int hSpacing, int vSpacing)
    : QLayout(parent)
    , m_hSpace(hSpacing)
    , m_vSpace(vSpacing)
{
    setContentsMargins(margin, margin, margin, margin);
}

QFlowLayout::~QFlowLayout()
{
    // takeAt returns null once the list is empty, which ends the loop. Deleting a widget's item
    // leaves the widget itself alive.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void QFlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *QFlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *QFlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int QFlowLayout::count() const
{
    return m_items.size();
}

QSize QFlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize QFlowLayout::minimumSize() const
{
    // Room for the largest single item, not for a row: 40x20 and 30x50 give 40x50 plus margins.
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

Qt::Orientations QFlowLayout::expandingDirections() const
{
    return {};
}

void QFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

bool QFlowLayout::hasHeightForWidth() const
{
    return true;
}

int QFlowLayout::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), true);
}

int QFlowLayout::horizontalSpacing() const
{
    return m_hSpace >= 0 ? m_hSpace : smartSpacing(QStyle::PM_LayoutHorizontalSpacing);
}

int QFlowLayout::verticalSpacing() const
{
    return m_vSpace >= 0 ? m_vSpace : smartSpacing(QStyle::PM_LayoutVerticalSpacing);
}

int QFlowLayout::smartSpacing(QStyle::PixelMetric pm) const
{
    QObject *parentObject = parent();
    // With -1, doLayout goes on to ask the style of the item's widget.
    if (!parentObject)
        return -1;
    if (parentObject->isWidgetType()) {
        auto *pw = static_cast<QWidget *>(parentObject);
        return pw->style()->pixelMetric(pm, nullptr, pw);
    }
    return static_cast<QLayout *>(parentObject)->spacing();
}

int QFlowLayout::doLayout(const QRect &rect, bool testOnly) const
{
    const QMargins m = contentsMargins();
    const QRect effective = rect.marginsRemoved(m);
    int x = effective.x();
    int y = effective.y();
    int lineHeight = 0;

    for (QLayoutItem *item : m_items) {
        const QWidget *w = item->widget();
        int spaceX = horizontalSpacing();
        if (spaceX == -1 && w)
            spaceX = w->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton,
                                               Qt::Horizontal);
        int spaceY = verticalSpacing();
        if (spaceY == -1 && w)
            spaceY = w->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton,
                                               Qt::Vertical);
        const QSize hint = item->sizeHint();
        // lineHeight is 0 at the start of a row, so an item wider than the area stays there
        // instead of leaving an empty row above. With width 100, gap 10 and items 40 wide, the
        // second starts at 50 and fits; the third would start at 100 and wraps.
        if (x + hint.width() > effective.x() + effective.width() && lineHeight > 0) {
            x = effective.x();
            y += lineHeight + spaceY;
            lineHeight = 0;
        }
        if (!testOnly)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + spaceX;
        lineHeight = std::max(lineHeight, hint.height());
    }
    // Subtracting rect.y() turns a position into a height; the top margin is already in y.
    return y + lineHeight - rect.y() + m.bottom();
}
