/*
 * Paints each pop-up row from three facts: pressed (a model role set by the list view), hovered
 * (the style state) and current (the box's index). Margins and alignment are read from the combo
 * box at paint time, so the delegate keeps no copy of them.
 */
#include "ui/kit/UIComboBoxPopupDelegate.h"

#include "ui/kit/UIComboBox.h"

#include <QAbstractItemView>
#include <QPainter>

UIComboBoxPopupDelegate::UIComboBoxPopupDelegate(UIComboBox *comboBox)
    : QStyledItemDelegate(comboBox)
    , m_comboBox(comboBox)
{
}

QRect UIComboBoxPopupDelegate::textRect(const QRect &row) const
{
    QMargins margins = m_comboBox->textMargins();
    // 50 replaces the right text margin on every row, not just the checked one. In a row 200 wide
    // from 0, text ends at 149 and the mark starts at 160.
    if (m_comboBox->showCheckMark() && m_comboBox->currentIndex() >= 0)
        margins.setRight(50);
    return row.marginsRemoved(margins);
}

void UIComboBoxPopupDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    painter->save();
    const QRect row = option.rect;
    const bool marked = index.data(UIComboBox::PressedRole).toBool();
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool current = index.row() == m_comboBox->currentIndex();

    if (hovered) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(255, 255, 255, marked ? 15 : 30));
        painter->drawRoundedRect(row.marginsRemoved(m_comboBox->hoverMargins()), 6, 6);
    }

    int alpha = 178;
    // Pressed wins over current and hovered, so the pressed row is the dimmest.
    if (marked)
        alpha = 127;
    else if (current || hovered)
        alpha = 255;
    painter->setPen(QColor(255, 255, 255, alpha));

    const QRect textArea = textRect(row);
    const QWidget *view = option.widget;
    // Measuring and drawing both use the view's font, so the elided text fits textArea.
    const QFontMetrics metrics = view ? view->fontMetrics() : option.fontMetrics;
    if (view)
        painter->setFont(view->font());
    const QString text = metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                            textArea.width());
    painter->drawText(textArea, m_comboBox->textAlignment(), text);

    if (m_comboBox->showCheckMark() && current) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        const QRect mark(row.right() - 39, row.top() + (row.height() - 20) / 2 + 1, 20, 20);
        painter->drawPixmap(mark, UIComboBox::checkMark());
    }
    painter->restore();
}
