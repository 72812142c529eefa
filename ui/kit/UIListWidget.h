#pragma once

#include <QListWidget>
#include <QPoint>
#include <QRect>

class QScrollBar;
class QTimer;
class UIListWidgetItem;

// A list whose rows are whole widgets. The rows report hover and clicks; the list
// keeps a hovered item, an optional checked item (with a veto), context-menu
// requests, and reorders rows by dragging them, with a drop indicator and
// automatic scrolling near its edges. User input never changes the view's own
// selection or current item.
class UIListWidget : public QListWidget
{
    Q_OBJECT
public:
    enum Flag {
        Checkable = 1,        // a left or right click makes the row the checked item
        FloatingScrollBar = 4 // a thin overlay bar replaces the vertical scroll bar
    };

    explicit UIListWidget(QWidget *parent = nullptr, int flags = 0);

    void bindItemWidget(UIListWidgetItem *item);
    void removeItem(QListWidgetItem *item);

    UIListWidgetItem *hoveredItem() const { return m_hoveredItem; }
    UIListWidgetItem *checkedItem() const { return m_checkedItem; }
    UIListWidgetItem *previousCheckedItem() const { return m_previousCheckedItem; }
    QScrollBar *floatingScrollBar() const { return m_floatingBar; }
    int flags() const { return m_flags; }

    // Length of the drop line; -1 draws it as wide as the row.
    int dropIndicatorWidth() const { return m_dropIndicatorWidth; }
    void setDropIndicatorWidth(int width) { m_dropIndicatorWidth = width; }

    // The drag state the indicator painting reads.
    bool dragInProgress() const { return m_dragInProgress; }
    int dragRow() const { return m_dragRow; }
    int dropRow() const { return m_dropRow; }
    int insertionRow() const { return m_insertionRow; }
    int autoScrollTicks() const { return m_autoScrollTicks; }

signals:
    void itemChecked(UIListWidgetItem *item, bool *valid);
    void itemHovered(UIListWidgetItem *item);
    void itemMenuRequested(UIListWidgetItem *item);

protected:
    // For a derived list that checks rows itself (not by a click) or drops every row
    // at once: sets the checked and previously checked items without restyling.
    void setCheckedItems(UIListWidgetItem *checked, UIListWidgetItem *previous)
    {
        m_checkedItem = checked;
        m_previousCheckedItem = previous;
    }
    // Forgets the hovered, previously hovered, checked and previously checked items.
    void forgetItems()
    {
        m_hoveredItem = m_previousHoveredItem = nullptr;
        m_checkedItem = m_previousCheckedItem = nullptr;
    }

    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void onItemEntered(UIListWidgetItem *item);
    void onItemLeaved();
    void onItemClicked(UIListWidgetItem *item, Qt::MouseButton button);
    void updateIndicator(const QPoint &pos);
    void autoScrollTick();
    void repaintBand(const QRect &band);

    UIListWidgetItem *m_hoveredItem = nullptr;
    UIListWidgetItem *m_previousHoveredItem = nullptr;
    UIListWidgetItem *m_checkedItem = nullptr;
    UIListWidgetItem *m_previousCheckedItem = nullptr;
    int m_flags = 0;
    int m_itemHeight = -1;
    QPoint m_pressPos;
    bool m_dragInProgress = false;
    QRect m_previousIndicatorArea;
    QRect m_indicatorArea;
    int m_dropRow = -1;
    int m_dragRow = -1;
    int m_insertionRow = -1;
    int m_halfItemHeight = 19;
    int m_scrollValue = 0;
    int m_scrollMaximum = 0;
    int m_autoScrollTicks = 0;
    QTimer *m_autoScrollTimer = nullptr; // child of this
    QScrollBar *m_floatingBar = nullptr; // child of this, only with FloatingScrollBar
    int m_dropIndicatorWidth = -1;
};
