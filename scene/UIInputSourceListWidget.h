#pragma once

#include "ui/kit/UIListWidget.h"

#include <QPointer>
#include <QString>

class QLabel;
class QTimer;
class InputSourceListWidgetItem;
class UIInputSourceActionToolTips;

// The sources of the current scene, newest on top. It only mirrors and requests:
// every user action becomes a signal with the source id, and the main window calls
// back (addItem, clearItems, checkItem, moveItem) to keep it in step.
class UIInputSourceListWidget : public UIListWidget
{
    Q_OBJECT
public:
    explicit UIInputSourceListWidget(QWidget *parent = nullptr);
    ~UIInputSourceListWidget() override;

    void addItem(int id, int type, const QString &name, bool visible, bool locked, bool scrollTo);
    void clearItems();
    bool checkItem(int id);
    void moveItem(int id, int offset, bool scrollTo);
    int findRow(int id) const;
    InputSourceListWidgetItem *sourceItem(int row) const;

    void showContextMenu(UIListWidgetItem *item, bool atCursor);
    void showActionToolTips(QWidget *anchor, const QString &text);
    void hideActionToolTips();

    QLabel *emptyHint() const { return m_emptyHint; }
    UIInputSourceActionToolTips *actionToolTips() const { return m_actionToolTips; }

signals:
    void itemChecked(int id);
    void itemRemoved(int id, bool current);
    void itemRenamed(int id, QString name);
    void itemMoved(int id, int targetRow);
    void setItemRequested(int id);
    void fitItemRequested(int id);
    void stackItemRequested(int id, int offset);
    void itemVisibleClicked(int id, bool visible);
    void itemLockedClicked(int id, bool locked);
    void showToastRequested(QString text);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void onRowsAboutToBeMoved(const QModelIndex &sourceParent, int sourceStart, int sourceEnd,
                              const QModelIndex &destinationParent, int destinationRow);
    void giveUpCheckedItem();
    void removeSource(int id);
    void placeEmptyHint();
    void tipTick();

    bool m_moving = false;
    QLabel *m_emptyHint = nullptr;  // child of this
    QTimer *m_tipTimer = nullptr;   // child of this, made with the tool tip
    QPointer<QWidget> m_tipAnchor;
    UIInputSourceActionToolTips *m_actionToolTips = nullptr; // child of the top-level window
};
