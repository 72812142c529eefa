#pragma once

#include <QListView>
#include <QModelIndex>

class QScrollBar;
class UIComboBox;

// The pop-up list of a UIComboBox, with an overlay scroll bar; it marks the row
// pressed while it is open so the row can paint dimmer.
class UIComboBoxListView : public QListView
{
    Q_OBJECT
public:
    explicit UIComboBoxListView(UIComboBox *comboBox);

    QScrollBar *overlayBar() const { return m_overlayBar; }
    QModelIndex pressedIndex() const { return m_pressedIndex; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    UIComboBox *m_comboBox = nullptr;
    QScrollBar *m_overlayBar = nullptr; // child of this
    QModelIndex m_pressedIndex;
};
