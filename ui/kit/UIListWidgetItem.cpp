/*
 * Supplies the defaults a derived row may override: a snapshot of the row widget as drag picture,
 * and no restyling.
 */
#include "ui/kit/UIListWidgetItem.h"

#include <QWidget>

UIListWidgetItem::UIListWidgetItem(QWidget *widget, QListWidget *listview)
    : QListWidgetItem(listview)
    , m_widget(widget)
{
}

UIListWidgetItem::~UIListWidgetItem() = default;

QPixmap UIListWidgetItem::dragPixmap()
{
    return m_widget ? m_widget->grab() : QPixmap();
}

void UIListWidgetItem::updateState()
{
}
