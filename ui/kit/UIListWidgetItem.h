#pragma once

#include <QListWidgetItem>
#include <QMetaType>
#include <QPixmap>

class QWidget;

// A row of a UIListWidget: carries its row widget and the checked and hovered
// flags the list keeps. A derived row restyles its widget in updateState().
class UIListWidgetItem : public QListWidgetItem
{
public:
    // The item takes the row widget; it becomes a child of the list's viewport once
    // the list binds it.
    explicit UIListWidgetItem(QWidget *widget, QListWidget *listview = nullptr);
    ~UIListWidgetItem() override;

    QWidget *widget() const { return m_widget; }
    bool checked() const { return m_checked; }
    bool hovered() const { return m_hovered; }
    void setChecked(bool checked) { m_checked = checked; }
    void setHovered(bool hovered) { m_hovered = hovered; }

    // The picture that follows the cursor while the row is dragged.
    virtual QPixmap dragPixmap();
    // Called right after the list changed the checked or hovered flag.
    virtual void updateState();

private:
    QWidget *m_widget = nullptr;
    bool m_checked = false;
    bool m_hovered = false;
};

Q_DECLARE_METATYPE(UIListWidgetItem *)
