/*
 * Draws the drop line of a running drag from the list's drag, drop and insertion rows, then lets
 * QStyledItemDelegate paint the row over it.
 */
#include "ui/kit/ItemDelegate.h"

#include "ui/kit/UIListWidget.h"

#include <QPainter>

ItemDelegate::ItemDelegate(UIListWidget *list)
    : QStyledItemDelegate(list)
    , m_list(list)
{
}

void ItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    if (m_list && m_list->dragInProgress()) {
        const int r = index.row();
        const int d = m_list->dragRow();
        const int p = m_list->dropRow();
        const int q = m_list->insertionRow();
        const int lineWidth = m_list->dropIndicatorWidth() >= 0 ? m_list->dropIndicatorWidth()
                                                                : option.rect.width();
        const int x = (m_list->viewport()->width() - lineWidth) / 2;
        int y = 0;
        bool draw = true;
        // Lines only where the drop would move something; the two meet at the gap.
        if (r == p && r != d - 1 && r != d)
            y = option.rect.bottom();
        else if (r == p + 1 && r != d + 1 && r != d && q >= 0)
            y = option.rect.top();
        else
            draw = false;
        // Dragging row 5 with drop row 2, row 2 draws at its bottom and row 3 at its top, so the
        // gap shows two adjoining pixels. With drop row 4 or 5 neither condition holds, as row 5
        // would stay where it is.
        if (draw) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->fillRect(QRect(x, y, lineWidth, 1), QColor(214, 214, 214));
            painter->restore();
        }
    }
    QStyledItemDelegate::paint(painter, option, index);
}
