/*
 * Replaces the list's native scroll bar with a thin one laid over the rows, and marks the pressed
 * row in the model until the pop-up hides.
 */
#include "ui/kit/UIComboBoxListView.h"

#include "ui/kit/UIComboBox.h"

#include <QScrollBar>

UIComboBoxListView::UIComboBoxListView(UIComboBox *comboBox)
    : QListView(nullptr)
    , m_comboBox(comboBox)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_overlayBar = new QScrollBar(Qt::Vertical, this);
    m_overlayBar->hide();

    QScrollBar *native = verticalScrollBar();
    // The bars drive each other; this settles because setValue emits nothing when the value is
    // unchanged. The native bar is not shown but still holds range and value.
    connect(m_overlayBar, &QScrollBar::valueChanged, native, &QScrollBar::setValue);
    connect(native, &QScrollBar::valueChanged, m_overlayBar, &QScrollBar::setValue);
    connect(native, &QScrollBar::rangeChanged, this, [this, native](int min, int max) {
        m_overlayBar->setVisible(min < max);
        m_overlayBar->setRange(min, max);
        m_overlayBar->setPageStep(native->pageStep());
    });

    connect(this, &QListView::pressed, this, [this](const QModelIndex &index) {
        if (!index.isValid() || !model())
            return;
        model()->setData(index, true, UIComboBox::PressedRole);
        m_pressedIndex = index;
    });
}

void UIComboBoxListView::resizeEvent(QResizeEvent *event)
{
    // The bar is 4 wide with 4 free to its right: in a view 200 wide it covers 192 to 195.
    m_overlayBar->setGeometry(width() - 8, 6, 4, height() - 6);
    QListView::resizeEvent(event);
}

void UIComboBoxListView::hideEvent(QHideEvent *event)
{
    // Without this the row would still be dimmed when the list opens again.
    if (m_pressedIndex.row() >= 0 && m_pressedIndex.column() >= 0 && model()) {
        model()->setData(m_pressedIndex, false, UIComboBox::PressedRole);
        update(m_pressedIndex);
        m_pressedIndex = QModelIndex();
    }
    QWidget::hideEvent(event);
}
