/*
 * Builds and runs one row of the input source list: type icon, name field and the buttons for
 * visibility, lock and menu. Clicks and edits change the row's own state first and are then
 * reported through signals of the list, along with the item's id. updateState derives the whole
 * look from the hover, menu, checked, rename, visible and locked states, so code that changes one
 * of these calls it afterwards. The name field shows a shortened text outside a rename, while
 * m_name keeps the name itself.
 */
#include "scene/InputSourceListWidgetItem.h"

#include "platform/utility/HighDpiScaling.h"
#include "scene/UIInputSourceListWidget.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIInteractiveWidget.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QVariant>

namespace {

// Made on first use and kept, since a QFont needs the running application. The name is shortened
// by these metrics, so they have to fit the font the field is drawn with.
const QFontMetrics &nameMetrics()
{
    static const QFontMetrics metrics = [] {
        QFont font(QStringLiteral("ZaRO"));
        font.setPixelSize(14);
        return QFontMetrics(font);
    }();
    return metrics;
}

// Only the start of the path: updateState adds the state, the scale suffix and ".png".
QString typeIconBase(int type)
{
    switch (type) {
    case 1: return QStringLiteral("images:scene_camera");
    case 2: return QStringLiteral("images:scene_window");
    default: return QStringLiteral("images:scene_image");
    }
}

void setClassAndRepolish(QWidget *widget, const char *value)
{
    // Skips the costly repolish when nothing changes; a property never set reads as empty and so
    // equals "".
    if (widget->property("class").toString() == QLatin1String(value))
        return;
    widget->setProperty("class", QLatin1String(value));
    // Style sheet rules that select on a property are not evaluated again when it changes;
    // unpolish and polish force that.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

InputSourceListWidgetItem::InputSourceListWidgetItem(UIInputSourceListWidget *list, int type,
                                                     const QString &name, bool visible, bool locked)
    : UIListWidgetItem(new UIInteractiveWidget)
    , m_visible(visible)
    , m_locked(locked)
    , m_type(type)
    , m_list(list)
    , m_guard(new QObject)
{
    QWidget *row = widget();
    row->setAttribute(Qt::WA_StyledBackground);
    row->setMouseTracking(true);
    const int listWidth = list->width();

    m_background = new QWidget(row);
    m_background->setAttribute(Qt::WA_StyledBackground);
    // Leaves 10 pixels free on each side, so a list 273 wide gets a background 253 wide.
    m_background->setGeometry(10, 0, listWidth - 20, kRowHeight);

    m_typeIcon = new QLabel(row);
    m_typeIcon->setScaledContents(true);
    m_typeIcon->setGeometry(16, 9, 20, 20);

    m_nameEdit = new QLineEdit(row);
    m_nameEdit->setGeometry(40, 0, 120, kRowHeight);
    m_nameEdit->setPlaceholderText(QStringLiteral("请输入"));
    m_nameEdit->clear();
    // Disabled outside a rename, so the field acts as a plain label.
    m_nameEdit->setEnabled(false);
    m_nameEdit->setContextMenuPolicy(Qt::NoContextMenu);
    // m_guard is the context of every connection made here: deleting it, as detach does, cuts all
    // the lambdas that hold this item.
    QObject::connect(m_nameEdit, &QLineEdit::textEdited, m_guard.get(),
                     [this](const QString &text) { onTextEdited(text); });
    QObject::connect(m_nameEdit, &QLineEdit::returnPressed, m_guard.get(), [this] { endRename(); });
    QObject::connect(m_nameEdit, &QLineEdit::editingFinished, m_guard.get(), [this] { endRename(); });

    m_visibleButton = new UIImageButton(row);
    m_visibleButton->setGeometry(171, 6, 26, 26);
    m_lockedButton = new UIImageButton(row);
    m_lockedButton->setGeometry(199, 6, 26, 26);
    m_moreButton = new UIImageButton(row);
    m_moreButton->setGeometry(227, 6, 26, 26);
    m_moreButton->setImage(hiDpiImagePath(QStringLiteral("images:scene_more#4.png")));
    updateButtonImages();

    QObject::connect(m_visibleButton, &QPushButton::clicked, m_guard.get(), [this] { toggleVisible(); });
    QObject::connect(m_lockedButton, &QPushButton::clicked, m_guard.get(), [this] { toggleLocked(); });
    QObject::connect(m_moreButton, &QPushButton::clicked, m_guard.get(),
                     [this] { m_list->showContextMenu(this, false); });
    QObject::connect(m_visibleButton, &UIPointingHandButton::entered, m_guard.get(),
                     [this] { showTip(m_visibleButton); });
    QObject::connect(m_lockedButton, &UIPointingHandButton::entered, m_guard.get(),
                     [this] { showTip(m_lockedButton); });
    QObject::connect(m_visibleButton, &UIPointingHandButton::leaved, m_guard.get(),
                     [this] { m_list->hideActionToolTips(); });
    QObject::connect(m_lockedButton, &UIPointingHandButton::leaved, m_guard.get(),
                     [this] { m_list->hideActionToolTips(); });

    // Comes before setName because it sets the field's width, and the name is shortened to that
    // width.
    updateState();
    row->setFixedHeight(kRowHeight);
    setSizeHint(QSize(listWidth, kRowHeight));
    setName(name);
}

InputSourceListWidgetItem::~InputSourceListWidgetItem() = default;

// Cuts the row's widgets off from this item. With the rename flag cleared as well, an endRename
// called afterwards returns at once and reports nothing.
void InputSourceListWidgetItem::detach()
{
    m_renaming = false;
    m_guard.reset();
}

int InputSourceListWidgetItem::id() const
{
    return data(Qt::UserRole).toInt();
}

void InputSourceListWidgetItem::setName(const QString &name)
{
    QString cut;
    // The cut text is filled in only when the name is too long; otherwise the name is taken as it
    // is.
    m_name = limitTextLength(name, kMaxNameLength, nullptr, &cut) ? cut : name;
    showElidedName();
}

void InputSourceListWidgetItem::showElidedName()
{
    m_nameEdit->setText(nameMetrics().elidedText(m_name, Qt::ElideRight, m_nameEdit->width()));
    // setText leaves the cursor at the end; moving it to the start keeps the beginning of the name
    // in view.
    m_nameEdit->setCursorPosition(0);
}

void InputSourceListWidgetItem::setMenuOpen(bool open)
{
    // Keeps the row in its active look while the pointer is away in the menu.
    m_menuOpen = open;
    updateState();
}

void InputSourceListWidgetItem::startRename()
{
    // Set before updateState, which then hides the buttons, widens the field and leaves its text
    // alone. The full name replaces the shortened one next, and the field is enabled before it
    // gets the focus, as a disabled widget cannot take it.
    m_renaming = true;
    updateState();
    m_nameEdit->setText(m_name);
    m_nameEdit->setEnabled(true);
    m_nameEdit->setFocus(Qt::OtherFocusReason);
}

void InputSourceListWidgetItem::onTextEdited(const QString &text)
{
    int cursor = m_nameEdit->cursorPosition();
    QString cut;
    // Text within the limit is left untouched, so normal typing never disturbs the cursor.
    if (!limitTextLength(text, kMaxNameLength, &cursor, &cut))
        return;
    m_nameEdit->setText(cut);
    // setText moved the cursor to the end, so it is put back where limitTextLength placed it.
    // setText does not emit textEdited, so this method is not entered again.
    m_nameEdit->setCursorPosition(cursor);
    emit m_list->showToastRequested(QStringLiteral("最多可输入%1字符").arg(kMaxNameLength));
}

void InputSourceListWidgetItem::endRename()
{
    // Return and the focus loss that follows both end the edit: only the first counts.
    if (!m_renaming)
        return;
    // Cleared before the field is disabled, since disabling it takes the focus away and can bring
    // a second call.
    m_renaming = false;
    m_nameEdit->setEnabled(false);
    const QString text = m_nameEdit->text();
    // A name of spaces only counts as empty: m_name keeps its old value, which is shown again.
    // Spaces around other text are kept.
    if (!text.trimmed().isEmpty()) {
        QString cut;
        m_name = limitTextLength(text, kMaxNameLength, nullptr, &cut) ? cut : text;
        showElidedName();
        updateState();
        emit m_list->itemRenamed(id(), m_name);
    } else {
        updateState();
        emit m_list->showToastRequested(QStringLiteral("名称不能为空"));
        showElidedName();
    }
}

void InputSourceListWidgetItem::updateButtonImages()
{
    m_visibleButton->setImage(hiDpiImagePath(m_visible ? QStringLiteral("images:scene_visible#4.png")
                                                       : QStringLiteral("images:scene_invisible#4.png")));
    m_lockedButton->setImage(hiDpiImagePath(m_locked ? QStringLiteral("images:scene_locked#4.png")
                                                     : QStringLiteral("images:scene_unlocked#4.png")));
}

// The tip names what a click would do, not the present state: a visible source offers to hide it,
// a locked one to unlock it.
void InputSourceListWidgetItem::showTip(UIImageButton *button)
{
    if (button == m_visibleButton)
        m_list->showActionToolTips(button, m_visible ? QStringLiteral("设置隐藏") : QStringLiteral("取消隐藏"));
    else
        m_list->showActionToolTips(button, m_locked ? QStringLiteral("解锁画面") : QStringLiteral("锁定画面"));
}

void InputSourceListWidgetItem::toggleVisible()
{
    // Flipped before the signal, so the list receives the new state. The tip is shown again
    // because the pointer is still on the button and the wording has changed.
    m_visible = !m_visible;
    emit m_list->itemVisibleClicked(id(), m_visible);
    updateButtonImages();
    showTip(m_visibleButton);
    updateState();
}

void InputSourceListWidgetItem::toggleLocked()
{
    m_locked = !m_locked;
    emit m_list->itemLockedClicked(id(), m_locked);
    updateButtonImages();
    showTip(m_lockedButton);
    updateState();
}

void InputSourceListWidgetItem::updateState()
{
    // Showing or hiding buttons can change the hover state and lead back here; the flag ends such
    // a nested call.
    if (m_updating)
        return;
    m_updating = true;
    const bool active = hovered() || m_menuOpen;
    const bool bright = m_visible || active || checked();

    // An idle, unchecked row shows only what departs from the default: the eye if the source is
    // hidden, the lock if it is locked. Hover, an open menu or being checked brings out all three
    // buttons, a rename hides them.
    m_visibleButton->setVisible(!m_renaming && (!m_visible || active || checked()));
    m_lockedButton->setVisible(!m_renaming && (m_locked || active || checked()));
    m_moreButton->setVisible(!m_renaming && (active || checked()));
    const int frame = bright ? 1 : 3;
    for (UIImageButton *button : {m_visibleButton, m_lockedButton, m_moreButton}) {
        // isVisibleTo asks whether the button would show once the row does, so it also works
        // before the list is on screen.
        if (button->isVisibleTo(widget()))
            refreshHoverState(button);
    }
    // The menu button is left out: it appears only when active or checked, and the row is bright
    // then anyway.
    for (UIImageButton *button : {m_visibleButton, m_lockedButton}) {
        if (button->normalFrame() != frame) {
            button->setNormalFrame(frame);
            button->update();
        }
    }

    // The field starts at 40 and ends before the first button shown: 40 + 114 = 154 is short of
    // the eye at 171, 40 + 154 = 194 short of the lock at 199. With neither shown it gets 212.
    const int width = m_visibleButton->isVisibleTo(widget()) ? 114
                    : m_lockedButton->isVisibleTo(widget()) ? 154 : 212;
    if (width != m_nameEdit->width()) {
        m_nameEdit->setFixedWidth(width);
        // During a rename the field holds the user's typing, which the shortened name must not
        // overwrite.
        if (!m_renaming)
            showElidedName();
    }

    setClassAndRepolish(m_nameEdit, bright ? "" : "Hidden");

    m_typeIconPath = typeIconBase(m_type) + (bright ? QStringLiteral("_hover") : QStringLiteral("_normal"))
        + (HighDpiScaling::scaleFactor() > 1 ? QStringLiteral("@2x") : QString()) + QStringLiteral(".png");
    m_typeIcon->setPixmap(QPixmap(m_typeIconPath));

    // The first match wins: a rename hides the checked look, and checked hides hover.
    setClassAndRepolish(m_background, m_renaming ? "ItemBgRename"
                                      : checked() ? "ItemBgChecked"
                                      : active    ? "ItemBgHover" : "");
    m_updating = false;
}

// Paints the picture for dragging from the icon and the name field only, without the buttons, at
// the width of the row's background.
QPixmap InputSourceListWidgetItem::dragPixmap()
{
    QWidget *row = widget();
    // At least one pixel each way, because a painter cannot start on an empty pixmap.
    QPixmap pixmap(qMax(1, row->width() - 20), qMax(1, row->height()));
    // A new pixmap has undefined content, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap icon = m_typeIcon->pixmap(Qt::ReturnByValue);
    if (!icon.isNull())
        painter.drawPixmap(QRect(8, 9, 20, 20), icon);
    painter.drawPixmap(29, 0, m_nameEdit->grab());
    return pixmap;
}
