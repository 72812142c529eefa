/*
 * Shows scenes as tiles in a flow layout that ends with the add button, and tracks the one checked
 * tile. Tiles taken out of the layout are hidden and kept in m_pool, where addItem looks before it
 * creates a new one. User actions leave as signals, and the highlight itself moves in select. The
 * width is fixed, so each change in the number of tiles is followed by updateHeight.
 */
#include "scene/UISceneList.h"

#include "scene/UISceneListItem.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/QFlowLayout.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIMessageBox.h"

UISceneList::UISceneList(QWidget *parent) : QWidget(parent)
{
    setFixedWidth(kWidth);
    m_addButton = new UIImageButton(this);
    m_addButton->setFixedSize(26, 26);
    m_addButton->setImage(hiDpiImagePath(QStringLiteral("images:add_scene#4.png")), QRect(0, 0, 26, 26));
    m_addButton->setBackground(Qt::white, 0.0f, 0.0f);
    connect(m_addButton, &QPushButton::clicked, this, [this] {
        emit addClicked();
        refreshHoverState(m_addButton);
    });
    m_layout = new QFlowLayout(this, 0, 8, 8);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_addButton);
    updateHeight();
}

UISceneList::~UISceneList()
{
    // The base class takes the focus from a name being edited: the tiles must not
    // signal that rename through a list that is only half there.
    for (UISceneListItem *tile : findChildren<UISceneListItem *>())
        tile->detach();
}

void UISceneList::updateHeight()
{
    setFixedHeight(m_layout->heightForWidth(kWidth));
}

int UISceneList::tileCount() const
{
    return m_layout->count() - 1; // the add button is always last
}

UISceneListItem *UISceneList::tileAt(int index) const
{
    if (index < 0 || index >= tileCount())
        return nullptr;
    return qobject_cast<UISceneListItem *>(m_layout->itemAt(index)->widget());
}

void UISceneList::addItem(int id, const QString &name)
{
    UISceneListItem *tile = nullptr;
    if (!m_pool.isEmpty()) {
        tile = m_pool.takeLast();
        tile->show();
        // A pooled tile still carries the id, name and check of its former scene, so all of its
        // state is set again.
        tile->setId(id);
        tile->setName(name);
        tile->setChecked(false);
        tile->setHovered(false);
        tile->updateStyle();
    } else {
        tile = new UISceneListItem(this, id, name);
    }
    // The button goes out and back in, so the tile lands just before it.
    m_layout->removeWidget(m_addButton);
    m_layout->addWidget(tile);
    m_layout->addWidget(m_addButton);
    updateHeight();
}

void UISceneList::setItems(const QList<QPair<int, QString>> &scenes)
{
    // The tiles are about to stand for other scenes. With the old pointer kept, a later select
    // could take its early return on a tile that was unchecked here. No tile is checked until
    // select is called.
    m_checkedTile = nullptr;
    // With 5 tiles and 3 scenes, three are rewritten and the last two pooled; with 2 tiles and 4
    // scenes, two are rewritten and two added.
    const int reused = qMin(scenes.size(), tileCount());
    for (int i = 0; i < reused; ++i) {
        UISceneListItem *tile = tileAt(i);
        tile->setId(scenes.at(i).first);
        tile->setName(scenes.at(i).second);
        tile->setChecked(false);
        tile->setHovered(false);
        tile->updateStyle();
    }
    for (int i = reused; i < scenes.size(); ++i)
        addItem(scenes.at(i).first, scenes.at(i).second);
    while (tileCount() > scenes.size()) {
        UISceneListItem *tile = tileAt(tileCount() - 1);
        m_layout->removeWidget(tile);
        tile->hide();
        m_pool.append(tile);
    }
    updateHeight();
}

void UISceneList::select(int id)
{
    const int index = findIndex(id);
    UISceneListItem *tile = index >= 0 ? tileAt(index) : nullptr;
    // An unknown id gives a null tile, passes this check and clears the current highlight.
    if (tile && tile == m_checkedTile)
        return;
    if (m_checkedTile) {
        m_checkedTile->setChecked(false);
        m_checkedTile->updateStyle();
    }
    m_checkedTile = tile;
    if (!tile)
        return;
    tile->setChecked(true);
    tile->updateStyle();
    qInfo("switched to scene %d: %s", id, tile->name().toUtf8().constData());
}

void UISceneList::checkItem(UISceneListItem *tile, bool click)
{
    if (!tile || tile == m_checkedTile)
        return;
    const int id = tile->id();
    // A click only announces the choice and leaves the highlight to a later select call; otherwise
    // the tile is selected here, after receivers have been told.
    emit itemChecked(id, click);
    if (!click)
        select(id);
}

void UISceneList::removeItem(UISceneListItem *tile)
{
    if (!tile || findIndex(tile->id()) < 0)
        return;
    if (tileCount() == 1) {
        emit showToastRequested(QStringLiteral("至少保留1个场景"));
        return;
    }
    UIMessageBox box(window(), {QStringLiteral("是否删除该场景及场景下所有画面源？")},
                     QStringLiteral("确认"), QStringLiteral("取消"));
    // Any result but 1 keeps the scene.
    if (box.exec() != 1)
        return;
    m_layout->removeWidget(tile);
    tile->hide();
    m_pool.append(tile);
    // Clearing the pointer first keeps select from touching the pooled tile. The first remaining
    // tile takes over, so its itemChecked arrives before itemRemoved.
    if (tile == m_checkedTile) {
        m_checkedTile = nullptr;
        checkItem(tileAt(0), false);
    }
    updateHeight();
    m_layout->update();
    // The tile is pooled rather than deleted, so its id can still be read.
    emit itemRemoved(tile->id());
}

int UISceneList::findIndex(int id) const
{
    for (int i = 0; i < tileCount(); ++i) {
        if (UISceneListItem *tile = tileAt(i); tile && tile->id() == id)
            return i;
    }
    return -1;
}
