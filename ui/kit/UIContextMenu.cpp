#include "ui/kit/UIContextMenu.h"

#include "ui/kit/WindowLook.h"

#include <QPointer>
#include <QTimer>

UIContextMenu::UIContextMenu(QWidget *parent)
    : QMenu(parent)
{
    setUp();
}

UIContextMenu::UIContextMenu(const QString &title, QWidget *parent)
    : QMenu(title, parent)
{
    setUp();
}

void UIContextMenu::setUp()
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // square without a compositor (the style sheet's UIContextMenu[opaqueFrame="true"])
    WindowLook::follow(this);
}

UIContextMenu *UIContextMenu::addSubMenu(QMenu *parent, const QString &title)
{
    auto *menu = new UIContextMenu(title, parent);
    connect(menu, &QMenu::aboutToShow, menu, [menu] {
        // The menu is placed after aboutToShow; move it once that is done.
        QTimer::singleShot(0, menu, [menu] { menu->move(menu->pos() + QPoint(4, 0)); });
    });
    if (parent)
        parent->addMenu(menu);
    return menu;
}
