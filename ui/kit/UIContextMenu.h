#pragma once

#include <QMenu>

// The program's dark frameless menu (scene, source and top-bar menus); its look
// comes from the application style sheet.
class UIContextMenu : public QMenu
{
    Q_OBJECT
public:
    explicit UIContextMenu(QWidget *parent = nullptr);
    UIContextMenu(const QString &title, QWidget *parent);

    // A sub-menu of parent that opens 4 px further right than the menu would place
    // it, every time it opens (clear of the parent's rounded border).
    static UIContextMenu *addSubMenu(QMenu *parent, const QString &title);

private:
    void setUp();
};
