/*
 * Keeps the full title in m_title, while the line edit shows either that text for editing or an
 * elided copy of it. A left click or the button leads to onEditRequested, which puts the full text
 * back and enables the edit. Typing then passes through onEdited, which cuts what is too long, and
 * the end of editing stores the text, or keeps the old title when it is blank.
 */
#include "mainwindow/LiveTitleEdit.h"

#include "account/UserInfoManager.h"
#include "mainwindow/StudioContext.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/UIImageButton.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>

namespace {

constexpr int kTitleMaxLength = 40;

} // namespace

LiveTitleEdit::LiveTitleEdit(QLineEdit *edit, UIImageButton *editButton, QValidator *validator,
                             const StudioContext *studio, QObject *parent)
    : QObject(parent), m_edit(edit), m_editButton(editButton), m_studio(studio)
{
    m_editButton->setImage(QStringLiteral("images:modify_title#4.png"));
    m_edit->setEnabled(false);
    m_edit->setContextMenuPolicy(Qt::NoContextMenu);
    m_edit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_edit->setTextMargins(0, 0, 0, 0);
    m_edit->setContentsMargins(0, 0, 0, 0);
    m_edit->setValidator(validator);
    m_edit->installEventFilter(this);
    // textEdited fires for the user's typing only, so the setText calls in this class never set
    // off the length limit.
    connect(m_edit, &QLineEdit::textEdited, this, &LiveTitleEdit::onEdited);
    connect(m_edit, &QLineEdit::inputRejected, this, [this] { emit notice(QStringLiteral("标题不能包含表情")); });
    connect(m_edit, &QLineEdit::editingFinished, this, &LiveTitleEdit::onEditingFinished);
    connect(m_editButton, &QAbstractButton::clicked, this, &LiveTitleEdit::onEditRequested);
}

void LiveTitleEdit::setShowLive(bool live)
{
    m_editButton->setVisible(!live);
}

void LiveTitleEdit::setTitle(const QString &title)
{
    // Leaves m_modified alone, so a title set from outside does not count as the streamer's own
    // change.
    m_title = title;
    m_edit->setText(m_title);
}

void LiveTitleEdit::restoreDefault()
{
    m_modified = false;
    UserInfo *info = m_studio && m_studio->userInfoManager ? m_studio->userInfoManager->userInfo() : nullptr;
    QString name = info ? info->nickName : QString();
    if (name.isEmpty())
        name = QStringLiteral("XXX");
    setTitle(QStringLiteral("%1的直播").arg(name));
}

bool LiveTitleEdit::eventFilter(QObject *watched, QEvent *event)
{
    // A disabled edit ignores mouse presses itself, but an event filter sees them first, so a
    // click can still start editing.
    if (watched == m_edit && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && !m_edit->isEnabled() &&
        !(m_studio && m_studio->state->living()))
        onEditRequested();
    return QObject::eventFilter(watched, event);
}

void LiveTitleEdit::onEditRequested()
{
    m_edit->setText(m_title);
    m_edit->setEnabled(true);
    // Focus comes after enabling, because a disabled widget cannot take it.
    m_edit->setFocus(Qt::OtherFocusReason);
    m_editButton->hide();
}

void LiveTitleEdit::onEdited(const QString &text)
{
    int cursor = m_edit->cursorPosition();
    QString shortened;
    if (!limitTextLength(text, kTitleMaxLength, &cursor, &shortened))
        return;
    emit notice(QStringLiteral("最多可输入%1字符").arg(kTitleMaxLength));
    m_edit->setText(shortened);
    // setText moves the cursor to the end, so its place is set again afterwards.
    m_edit->setCursorPosition(cursor);
}

void LiveTitleEdit::onEditingFinished()
{
    const QString text = m_edit->text();
    // Trimming is for the test only: " a " is stored with its spaces.
    if (!text.trimmed().isEmpty()) {
        m_title = text;
        m_modified = true;
    } else {
        emit notice(QStringLiteral("名称不能为空"));
    }
    m_edit->setText(m_edit->fontMetrics().elidedText(m_title, Qt::ElideRight, m_edit->width()));
    m_edit->setEnabled(false);
    m_editButton->show();
}
