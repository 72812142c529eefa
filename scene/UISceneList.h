#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class QFlowLayout;
class UIImageButton;
class UISceneListItem;

// The scenes of the active orientation as wrapping tiles followed by an add button.
// It only mirrors and requests: the main window answers its signals and calls
// setItems, addItem and select to keep it in step.
class UISceneList : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 236;

    explicit UISceneList(QWidget *parent = nullptr);
    ~UISceneList() override;

    void addItem(int id, const QString &name);
    void setItems(const QList<QPair<int, QString>> &scenes);
    void select(int id);
    void checkItem(UISceneListItem *tile, bool click);
    void removeItem(UISceneListItem *tile);
    int findIndex(int id) const;

    UISceneListItem *tileAt(int index) const;
    int tileCount() const;
    UIImageButton *addButton() const { return m_addButton; }
    UISceneListItem *checkedTile() const { return m_checkedTile; }
    const QList<UISceneListItem *> &pool() const { return m_pool; }
    QFlowLayout *flowLayout() const { return m_layout; }
    // Fits the height to the tiles' rows after a change of the items.
    void updateHeight();

signals:
    void addClicked();
    void itemChecked(int id, bool click);
    void itemRemoved(int id);
    void itemRenamed(int id, QString name);
    void showToastRequested(QString text);

private:
    UIImageButton *m_addButton = nullptr; // child of this
    QList<UISceneListItem *> m_pool;
    UISceneListItem *m_checkedTile = nullptr;
    QFlowLayout *m_layout = nullptr;
};
