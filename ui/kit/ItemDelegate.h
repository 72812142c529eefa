#pragma once

#include <QStyledItemDelegate>

class UIListWidget;

// Paints a UIListWidget's rows and, during a drag of one of them, the 1 px line
// where the dragged row would land.
class ItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ItemDelegate(UIListWidget *list);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

private:
    UIListWidget *m_list = nullptr;
};
