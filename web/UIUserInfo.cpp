/*
 * Builds a frameless popup panel whose layout is settled once, in the constructor: the nickname is
 * wrapped with the label's own font, and whether it fits on one line picks between two sets of
 * positions. Afterwards setUserInfo and onRealNameUpdated change just the avatar and the status
 * line, with no new layout. The buttons either emit logoutClicked or hide the panel.
 */
#include "web/UIUserInfo.h"

#include "ui/kit/KitFunctions.h"
#include "ui/kit/UIAvatar.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/WindowLook.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>

namespace {
constexpr int kWidth = 226;
constexpr int kLineLimit = 180;
}

// An empty name skips the loop and gives an empty text with a count of 1, so the caller takes the
// one-line layout. lines may be null.
QString UIUserInfo::wrapNickName(const QString &nickName, const QFontMetrics &metrics, int *lines)
{
    int limit = kLineLimit;
    int count = 1;
    QString text;
    for (int j = 1; j <= nickName.length(); ++j) {
        // The prefix is measured from the start of the name, not of the current line, so the limit
        // grows by 180 with each break. With glyphs of 20 px the first break comes before the 10th
        // (200 > 180), the next before the 19th (380 > 360).
        if (metrics.horizontalAdvance(nickName.left(j)) > limit) {
            text += QLatin1Char('\n');
            limit += kLineLimit;
            ++count;
        }
        text += nickName.at(j - 1);
    }
    if (lines)
        *lines = count;
    return text;
}

UIUserInfo::UIUserInfo(QWidget *parent, const QString &nickName)
    : QWidget(parent)
{
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral(
        "UIUserInfo{background-color: rgb(26,26,26); border: 1px solid rgba(90,90,90,1); border-radius: 8px;}"
        "UIUserInfo[opaqueFrame=\"true\"]{border-radius: 0px;}"));
    WindowLook::follow(this);

    m_avatar = new UIAvatar(this);
    m_avatar->setGeometry(80, 26, 66, 66);

    m_nickNameLabel = new QLabel(this);
    m_nickNameLabel->setStyleSheet(QStringLiteral("font-size: 18px; color: white"));
    m_nickNameLabel->setAlignment(Qt::AlignCenter);
    m_nickNameLabel->setTextFormat(Qt::PlainText);
    m_nickNameLabel->ensurePolished(); // the style's font decides the wrap points
    int lines = 1;
    m_nickNameLabel->setText(wrapNickName(nickName, m_nickNameLabel->fontMetrics(), &lines));
    const bool oneLine = lines == 1;

    m_realNameLabel = new QLabel(this);
    m_realNameLabel->setStyleSheet(QStringLiteral("font-size: 14px; color: rgba(255,255,255,0.7)"));
    m_realNameLabel->setAlignment(Qt::AlignCenter);

    m_logoutButton = new QPushButton(QStringLiteral("退出当前账号"), this);
    m_logoutButton->setProperty("class", QStringLiteral("DialogSlave"));
    m_logoutButton->setCursor(Qt::PointingHandCursor);
    m_logoutButton->setFocusPolicy(Qt::NoFocus);
    connect(m_logoutButton, &QPushButton::clicked, this, &UIUserInfo::logoutClicked);

    m_closeButton = new UIImageButton(this);
    m_closeButton->setImage(hiDpiImagePath(QStringLiteral("images:close#4.png")));
    connect(m_closeButton, &UIImageButton::clicked, this, &QWidget::hide);

    setFixedWidth(kWidth);
    // The taller layout moves the button down by the same 21 px the panel gains (164 to 185, 217
    // to 238), which keeps the bottom margin at 13.
    setFixedHeight(oneLine ? 217 : 238);
    m_nickNameLabel->setGeometry(23, 101, 180, oneLine ? 24 : 48);
    m_realNameLabel->setGeometry(0, oneLine ? 130 : 154, kWidth, 14);
    m_logoutButton->setGeometry(13, oneLine ? 164 : 185, 200, 40);
    m_closeButton->setGeometry(kWidth - 41, 15, 26, 26);
    // Reads as not verified until setUserInfo or the slot says otherwise.
    onRealNameUpdated(false);
}

void UIUserInfo::setUserInfo(const QString &avatarPath, bool verified)
{
    onRealNameUpdated(verified);
    m_avatar->setAvatar(avatarPath);
}

void UIUserInfo::onRealNameUpdated(bool verified)
{
    m_realNameLabel->setText(QStringLiteral("实名认证状态：%1认证").arg(verified ? QStringLiteral("已") : QStringLiteral("未")));
}

// A QWidget subclass does not paint its style sheet's background and border by itself; without
// this call the translucent popup would show the child widgets alone.
void UIUserInfo::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

// QWidget::keyPressEvent closes a Popup window on Escape, so that key must not reach it.
void UIUserInfo::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return; // swallowed: no button of the panel reacts to keys
    case Qt::Key_Escape:
        event->accept(); // the panel closes only by the close button or a click outside
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
