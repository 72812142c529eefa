#pragma once

#include "ui/kit/UIListWidgetItem.h"

#include <QString>

#include <memory>

class QLabel;
class QLineEdit;
class QObject;
class QWidget;
class UIImageButton;
class UIInputSourceListWidget;

// One row of the source list: type icon, name (renamed inline) and the visible,
// locked and more buttons, shown as the row's hover, check and flags ask.
class InputSourceListWidgetItem : public UIListWidgetItem
{
public:
    static constexpr int kMaxNameLength = 15;
    static constexpr int kRowHeight = 38;

    InputSourceListWidgetItem(UIInputSourceListWidget *list, int type, const QString &name,
                              bool visible, bool locked);
    ~InputSourceListWidgetItem() override;

    int id() const;
    int type() const { return m_type; }
    QString name() const { return m_name; }
    bool isSourceVisible() const { return m_visible; }
    bool isLocked() const { return m_locked; }
    bool isRenaming() const { return m_renaming; }
    bool isMenuOpen() const { return m_menuOpen; }

    void setName(const QString &name);
    void setMenuOpen(bool open);
    void startRename();
    // Cuts the row's connections: a rename that ends from here on (the name edit
    // losing its focus while the list is torn down) reaches nobody.
    void detach();

    QLineEdit *nameEdit() const { return m_nameEdit; }
    QWidget *background() const { return m_background; }
    QLabel *typeIcon() const { return m_typeIcon; }
    UIImageButton *visibleButton() const { return m_visibleButton; }
    UIImageButton *lockedButton() const { return m_lockedButton; }
    UIImageButton *moreButton() const { return m_moreButton; }
    // The type icon's image path as last set ("..._hover" or "..._normal").
    QString typeIconPath() const { return m_typeIconPath; }

    QPixmap dragPixmap() override;
    void updateState() override;

private:
    void showElidedName();
    void onTextEdited(const QString &text);
    void endRename();
    void toggleVisible();
    void toggleLocked();
    void updateButtonImages();
    void showTip(UIImageButton *button);

    bool m_updating = false;
    bool m_menuOpen = false;
    bool m_renaming = false;
    bool m_visible = true;
    bool m_locked = false;
    int m_type = 0;
    QString m_name;
    QLineEdit *m_nameEdit = nullptr;   // child of the row widget
    QWidget *m_background = nullptr;   // child of the row widget
    QLabel *m_typeIcon = nullptr;      // child of the row widget
    UIInputSourceListWidget *m_list = nullptr;
    UIImageButton *m_visibleButton = nullptr;
    UIImageButton *m_lockedButton = nullptr;
    UIImageButton *m_moreButton = nullptr;
    QString m_typeIconPath;
    // Context of every connection to this row: the row widget may outlive the item
    // by one event loop pass (the view deletes it later), the connections must not.
    std::unique_ptr<QObject> m_guard;
};
