#pragma once

#include <QStyledItemDelegate>

class UIComboBox;

// Paints the rows of a UIComboBox's pop-up: hover background, text brightness
// for the current, hovered and pressed rows, and the check mark.
class UIComboBoxPopupDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit UIComboBoxPopupDelegate(UIComboBox *comboBox);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    // The text rectangle of a row (exposed for layout checks).
    QRect textRect(const QRect &row) const;

private:
    UIComboBox *m_comboBox = nullptr;
};
