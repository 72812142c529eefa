/*
 * Drives one scene tile: clicks go to the owning list, the context menu starts a rename or asks
 * for removal, and a finished rename is stored and signalled through the list. The name edit
 * doubles as the label. It stays disabled except during a rename, and then a filter on it reports
 * a full name. The hover, checked and rename flags only take visible effect through updateStyle(),
 * so a caller that changes one through a setter has to call it afterwards.
 */
#include "scene/UISceneListItem.h"

#include "scene/UISceneList.h"
#include "ui/kit/UIContextMenu.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

// Tells when the edit refuses a typed character because the name is full.
class FullNameWatcher : public QObject
{
public:
    // The edit becomes the watcher's parent and deletes it, so nobody else has to own it.
    FullNameWatcher(QLineEdit *edit, UISceneList *list) : QObject(edit), m_edit(edit), m_list(list) {}

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const QString typed = key->text();
        // Backspace and arrows carry no printable text, and Ctrl or Alt combinations are
        // shortcuts; none of them would add a character.
        const bool printable = !typed.isEmpty() && typed.at(0).isPrint()
            && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        // Selected text is exempt because typing replaces it. With five characters and no
        // selection, one more letter brings up the toast.
        if (printable && m_edit->isEnabled() && !m_edit->hasSelectedText()
            && m_edit->text().size() >= m_edit->maxLength()) {
            emit m_list->showToastRequested(
                QStringLiteral("最多可输入%1字符").arg(UISceneListItem::kMaxNameLength));
        }
        // The key always goes on to the edit, which does the refusing itself.
        return false;
    }

private:
    QLineEdit *m_edit;
    UISceneList *m_list;
};

} // namespace

UISceneListItem::UISceneListItem(UISceneList *list, int id, const QString &name)
    : QWidget(list), m_list(list), m_id(id)
{
    setCursor(Qt::PointingHandCursor);
    // A QWidget subclass paints its style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setContextMenuPolicy(Qt::CustomContextMenu);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 0, 0, 0);
    m_nameEdit = new QLineEdit(this);
    // Defers the context menu to the parent, so a right click on the name opens the tile's menu.
    m_nameEdit->setContextMenuPolicy(Qt::NoContextMenu);
    m_nameEdit->setAlignment(Qt::AlignHCenter);
    m_nameEdit->setEnabled(false);
    m_nameEdit->installEventFilter(new FullNameWatcher(m_nameEdit, list));
    layout->addWidget(m_nameEdit);
    connect(m_nameEdit, &QLineEdit::editingFinished, this, &UISceneListItem::endRename);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { showMenu(mapToGlobal(pos)); });
    updateStyle();
    setName(name);
}

UISceneListItem::~UISceneListItem()
{
    // The edit is deleted later, by the QWidget destructor, when this class's members are already
    // gone; its signal must not reach endRename() then.
    detach();
}

void UISceneListItem::detach()
{
    m_renaming = false;
    disconnect(m_nameEdit, nullptr, this, nullptr);
}

void UISceneListItem::setName(const QString &name)
{
    m_name = name;
    QFont font = m_nameEdit->font();
    font.setPixelSize(14);
    const QFontMetrics metrics(font);
    // The width follows the text between 62 and 86 pixels: an advance of 40 gives 52 and is raised
    // to 62, 60 gives 72, and 100 gives 112 and is cut to 86 with the text elided.
    const int width = qBound(62, metrics.horizontalAdvance(name) + 12, 86);
    setFixedSize(width, 26);
    // During a rename the edit holds what the user is typing, which must not be overwritten.
    if (!m_renaming)
        m_nameEdit->setText(metrics.elidedText(name, Qt::ElideRight, width - 1));
}

void UISceneListItem::updateStyle()
{
    const char *background = "rgba(255, 255, 255, 0.06)";
    const char *border = "none";
    const char *text = "rgba(255,255,255,0.5)";
    // Rename wins over hover and hover over checked, so a checked tile under the mouse looks
    // hovered.
    if (m_renaming) {
        background = "rgba(0, 0, 0, 0.3)";
        border = "1px solid rgba(255, 46, 67, 0.7)";
        text = "#fff";
    } else if (m_hovered) {
        background = "rgba(255, 255, 255, 0.16)";
        text = "#fff";
    } else if (m_checked) {
        background = "rgba(255, 255, 255, 0.12)";
        text = "#fff";
    }
    setStyleSheet(QStringLiteral("UISceneListItem { background-color: %1; border-radius:6px; border: %2 }")
                      .arg(QLatin1String(background), QLatin1String(border)));
    m_nameEdit->setStyleSheet(
        QStringLiteral("QLineEdit{background-color:transparent; font-size:14px; border-radius:6px; color:%1;}")
            .arg(QLatin1String(text)));
}

void UISceneListItem::startRename()
{
    m_renaming = true;
    // The limit holds for typing only: a longer stored name must still show elided,
    // and QLineEdit cuts any text it is given to its maximum.
    m_nameEdit->setMaxLength(kMaxNameLength);
    m_nameEdit->setText(m_name);
    m_nameEdit->setEnabled(true);
    updateStyle();
    m_nameEdit->setFocus(Qt::OtherFocusReason);
}

void UISceneListItem::endRename()
{
    if (!m_renaming)
        return;
    // Cleared before the edit is disabled: that takes its focus away and can emit editingFinished
    // again, and the second call must return at the guard above.
    m_renaming = false;
    m_nameEdit->setEnabled(false);
    updateStyle();
    // Read before setName() replaces the edit's text with the elided form.
    const QString text = m_nameEdit->text();
    m_nameEdit->setMaxLength(32767);
    if (!text.trimmed().isEmpty()) {
        setName(text);
        m_list->updateHeight();
        emit m_list->itemRenamed(m_id, text);
    } else {
        emit m_list->showToastRequested(QStringLiteral("名称不能为空"));
        // Nothing was stored, so the previous name is shown again.
        setName(m_name);
    }
}

void UISceneListItem::showMenu(const QPoint &globalPos)
{
    // The menu sits on the stack with this tile as its parent, so the tile must not be deleted
    // before this function returns.
    UIContextMenu menu(this);
    connect(menu.addAction(QStringLiteral("重命名")), &QAction::triggered, this,
            &UISceneListItem::startRename);
    connect(menu.addAction(QStringLiteral("删除")), &QAction::triggered, this,
            [this] { m_list->removeItem(this); });
    menu.exec(globalPos);
}

void UISceneListItem::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_list->checkItem(this, true);
    QWidget::mouseReleaseEvent(event);
}

void UISceneListItem::enterEvent(QEvent *event)
{
    m_hovered = true;
    updateStyle();
    QWidget::enterEvent(event);
}

void UISceneListItem::leaveEvent(QEvent *event)
{
    m_hovered = false;
    updateStyle();
    QWidget::leaveEvent(event);
}
