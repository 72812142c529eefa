#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;
class UISceneList;

// One scene tile: its name (renamed inline), sized to the name, styled by its
// hover, checked and rename state.
class UISceneListItem : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxNameLength = 5;

    UISceneListItem(UISceneList *list, int id, const QString &name);
    ~UISceneListItem() override;
    // Cuts the name edit from the tile: a rename that ends from here on (the edit
    // losing its focus while the tile or its list is torn down) reaches nobody.
    void detach();

    int id() const { return m_id; }
    void setId(int id) { m_id = id; }
    QString name() const { return m_name; }
    void setName(const QString &name);
    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered) { m_hovered = hovered; }
    bool isChecked() const { return m_checked; }
    void setChecked(bool checked) { m_checked = checked; }
    bool isRenaming() const { return m_renaming; }
    QLineEdit *nameEdit() const { return m_nameEdit; }

    void updateStyle();
    void startRename();
    void showMenu(const QPoint &globalPos);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void endRename();

    UISceneList *m_list = nullptr;
    int m_id = 0;
    QString m_name;
    QLineEdit *m_nameEdit = nullptr; // child of this
    bool m_hovered = false;
    bool m_checked = false;
    bool m_renaming = false;
};
