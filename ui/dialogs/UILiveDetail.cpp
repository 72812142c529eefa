#include "ui/dialogs/UILiveDetail.h"

#include "ui_LiveDetail.h"

#include "ui/kit/UIImageButton.h"

#include <QLabel>

#include <algorithm>

namespace {

// The figures come from the live room's state, which reports -1 and similar
// placeholders when the service sent nothing: a summary never shows below zero.
qint64 notNegative(qint64 value)
{
    return std::max<qint64>(value, 0);
}

// The tip income arrives as text ("0.00"); a negative amount reads as zero.
QString tipText(const QString &tip)
{
    bool ok = false;
    const double value = tip.toDouble(&ok);
    return ok && value < 0 ? QStringLiteral("0.00") : tip;
}

} // namespace

UILiveDetail::UILiveDetail(QWidget *parent)
    : UIDialog(parent, 46)
    , ui(std::make_unique<Ui::LiveDetail>())
{
    ui->setupUi(this);
}

UILiveDetail::~UILiveDetail()
{
    delete m_title;
}

void UILiveDetail::setDetail(qint64 seconds, qint64 hot, qint64 likes, const QString &tip, qint64 gift)
{
    // A second call refreshes the figures; the title and the close button stay the
    // ones made the first time.
    if (!m_title) {
        m_title = new QLabel(QStringLiteral("直播已结束"), this);
        m_title->setFixedSize(120, 24);
        m_title->move(177, 32);
        m_title->setStyleSheet(QStringLiteral("QLabel { color: white; font-size:24px; }"));
        m_title->show();
    }
    if (!m_closeButton) {
        m_closeButton = new UIImageButton(this);
        m_closeButton->setImage(QStringLiteral("images:close#4.png"));
        m_closeButton->setFixedSize(26, 26);
        m_closeButton->move(432, 15);
        connect(m_closeButton, &QAbstractButton::clicked, this, &UIDialog::doneRejected);
        m_closeButton->show();
    }

    const quint64 s = quint64(notNegative(seconds));
    ui->lblDurationValue->setText(QString::asprintf("%02llu:%02llu:%02llu", s / 3600, s % 3600 / 60, s % 60));
    ui->lblHotValue->setText(QString::number(notNegative(hot)));
    ui->lblLikeValue->setText(QString::number(notNegative(likes)));
    ui->lblMoneyValue->setText(QStringLiteral("<font style='font-size:16px;'>¥ </font>"
                                              "<font style='font-size:22px;font-family:DIN Alternate;'>%1</font>")
                                   .arg(tipText(tip).toHtmlEscaped()));
    ui->lblGiftValue->setText(QStringLiteral("<font style='font-size:22px;font-family:DIN Alternate;'>%1</font>"
                                             "<font style='font-size:16px;'> Zorbit</font>")
                                  .arg(notNegative(gift)));
}
