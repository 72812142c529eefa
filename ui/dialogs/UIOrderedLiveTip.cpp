/*
 * Asks a question about a scheduled show, whose title and start time stand on a card between the
 * heading and two answer buttons. The constructor makes the labels and then calls formatTime,
 * which fills both of them and can be called again with new values. The buttons end the dialog
 * with 1 or 0, while reject() turns other ways of dismissing it into -1.
 */
#include "ui/dialogs/UIOrderedLiveTip.h"

#include "ui/dialogs/DialogParts.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/StyleClass.h"
#include "ui/kit/UIImageButton.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

namespace {

// Makes a label of fixed size and place; the parent owns it.
QLabel *makeLabel(QWidget *parent, const QSize &size, const QPoint &pos, const QString &style)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(size);
    label->move(pos);
    label->setStyleSheet(style);
    return label;
}

} // namespace

UIOrderedLiveTip::UIOrderedLiveTip(QWidget *parent, const QString &title, const QString &time)
    : UIDialog(parent, 46)
    , m_title(title)
{
    setFixedSize(473, 296);
    m_closeButton = dialogparts::makeCloseButton(this, 432, 15, -1);

    m_heading = makeLabel(this, QSize(192, 24), QPoint(141, 32), QStringLiteral("QLabel { color: white; font-size:24px; }"));
    m_heading->setText(QStringLiteral("是否关联预告开播"));

    m_card = new QWidget(this);
    m_card->setFixedSize(437, 90);
    m_card->move(18, 88);
    // Makes the widget draw the background that its style sheet gives it.
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(QStringLiteral("QWidget { background-color:rgba(255, 255, 255, 0.06);border-radius:5px;}"));

    // The icon and the two labels are children of the dialog, not of the card: they use dialog
    // coordinates, and lie over the card because they are made after it.
    m_icon = makeLabel(this, QSize(34, 20), QPoint(40, 110),
                       QStringLiteral("QLabel { border-image: url(images:pic_liveorder.png); }"));
    m_titleLabel = makeLabel(this, QSize(352, 16), QPoint(84, 112), QStringLiteral("QLabel { color: white; font-size:16px; }"));
    // the show's title is the streamer's own text
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_timeLabel = makeLabel(this, QSize(238, 14), QPoint(40, 140),
                            QStringLiteral("QLabel { color: rgba(255, 255, 255, 0.5); font-size:14px; }"));
    m_timeLabel->setTextFormat(Qt::PlainText);
    m_timeLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_mainButton = dialogparts::makeButton(this, StyleClass::DialogMain, QStringLiteral("预告开播"),
                                           QRect(245, 210, 116, 40), 1);
    m_slaveButton = dialogparts::makeButton(this, StyleClass::DialogSlave, QStringLiteral("不关联开播"),
                                            QRect(113, 210, 116, 40), 0);

    formatTime(m_title, time);
    centerParent(this);
}

// Rewrites the time by the number of its parts: "2024-05-06 19:30" has five and becomes
// "2024年05月06日 19:30开播". The parts are not checked to be numbers or padded.
void UIOrderedLiveTip::formatTime(const QString &title, const QString &time)
{
    static const QRegularExpression separators(QStringLiteral("[-: ]"));
    // Empty parts are dropped, so two separators in a row do not shift the fields.
    const QStringList parts = time.split(separators, Qt::SkipEmptyParts);
    const int n = parts.size();
    // With fewer than three parts there is no full date, and the time is shown as it came, with
    // only the suffix added.
    QString text = time;
    if (n >= 3) {
        const QString date = QStringLiteral("%1年%2月%3日").arg(parts[0], parts[1], parts[2]);
        // Three parts give the date alone, four add the hour, five the minutes, six the seconds;
        // parts after the sixth are ignored.
        if (n == 3)
            text = date;
        else if (n == 4)
            text = date + QLatin1Char(' ') + parts[3];
        else if (n == 5)
            text = date + QLatin1Char(' ') + QStringLiteral("%1:%2").arg(parts[3], parts[4]);
        else
            text = date + QLatin1Char(' ') + QStringLiteral("%1:%2:%3").arg(parts[3], parts[4], parts[5]);
    }
    // The label's font is the one its style sheet gives it once polished.
    m_titleLabel->ensurePolished();
    const QFontMetrics metrics(m_titleLabel->font());
    // A title wider than the label's 352 pixels ends in an ellipsis, and titleText() then returns
    // the shortened text.
    m_titleLabel->setText(metrics.elidedText(title, Qt::ElideRight, m_titleLabel->width()));
    m_timeLabel->setText(QStringLiteral("%1开播").arg(text));
}

QString UIOrderedLiveTip::titleText() const
{
    return m_titleLabel->text();
}

QString UIOrderedLiveTip::timeText() const
{
    return m_timeLabel->text();
}

// QDialog's own reject() would end with 0, which here is the answer of the second button.
void UIOrderedLiveTip::reject()
{
    done(-1);
}
