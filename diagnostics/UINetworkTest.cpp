/*
 * Runs a dialog with three states: 0 waits for a start, 1 measures, 2 shows the verdict. Button
 * clicks and the uploader's finished signal both end in setState, which alone changes the state
 * and level and brings the button, text, timer, uploader and icon in line with them. The icon is a
 * plain child widget: an event filter catches its paint events and draws the picture that iconName
 * picks from those same fields.
 */
#include "diagnostics/UINetworkTest.h"

#include "diagnostics/SpeedTestUploader.h"
#include "platform/utility/HttpClient.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/StyleClass.h"
#include "ui/kit/UIImageButton.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int kTestSeconds = 5;
}

UINetworkTest::UINetworkTest(QWidget *parent)
    : UIDialog(parent, 56)
{
    setFixedSize(434, 323);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("headerBg"));
    header->setGeometry(0, 0, width(), 56);
    header->setStyleSheet(QStringLiteral("#headerBg{background-color: rgba(255,255,255,0.04);}"));

    auto *closeButton = new UIImageButton(header);
    closeButton->setGeometry(width() - 41, 15, 26, 26);
    closeButton->setImage(hiDpiImagePath(QStringLiteral("images:close#4.png")));
    connect(closeButton, &QAbstractButton::clicked, this, &UIDialog::doneRejected);

    auto *title = new QLabel(QStringLiteral("网络环境监测"), header);
    title->setGeometry(28, 19, 108, 18);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 18px"));

    iconWidget = new QWidget(this);
    iconWidget->setGeometry(173, 93, 84, 84);
    iconWidget->installEventFilter(this);

    actionButton = new QPushButton(this);
    actionButton->setGeometry(158, 237, 116, 40);
    actionButton->setCursor(Qt::PointingHandCursor);
    actionButton->setFocusPolicy(Qt::NoFocus);
    connect(actionButton, &QPushButton::clicked, this, &UINetworkTest::onButtonClicked);

    statusLabel = new QLabel(this);
    statusLabel->setGeometry(0, 199, width(), 16);
    statusLabel->setStyleSheet(QStringLiteral("font-size: 16px; color: white"));
    statusLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    // Comes after the widgets are made, since setState uses the button, icon and label without
    // null checks; the timer and uploader are still null here, which it does check.
    setState(0, 0);
    centerParent(this);
}

QString UINetworkTest::levelText(int level)
{
    switch (level) {
    case 1:
        return QStringLiteral("当前网络情况差，可能影响开播质量");
    case 2:
        return QStringLiteral("当前网络情况一般，可能影响开播质量");
    case 3:
        return QStringLiteral("当前网络情况良好，适合开播");
    default:
        return QStringLiteral("当前无网络连接，请检查网络");
    }
}

void UINetworkTest::setState(int state, int level)
{
    testState = state;
    testLevel = level;
    static const char *const kButtonTexts[] = {"开始检测", "停止检测", "重新检测"};
    actionButton->setText(QString::fromUtf8(kButtonTexts[qBound(0, state, 2)]));
    StyleClass::setClass(actionButton, state == 1 ? StyleClass::DialogSlave : StyleClass::DialogMain);

    QString status;
    if (state == 0) {
        status = QStringLiteral("检测当前网络环境");
        if (animationTimer)
            animationTimer->stop();
        if (uploader)
            uploader->stop();
    } else if (state == 1) {
        status = QStringLiteral("正在检测网络情况");
        animationFrame = 0;
        if (!uploader) {
            uploader = new SpeedTestUploader(HttpClient::getManagerForThread(), kTestSeconds, this);
            // Connected once, at creation: the uploader is kept for later runs, and connecting at
            // each start would deliver a verdict several times.
            connect(uploader, &SpeedTestUploader::finished, this, [this](int result) { setState(2, result); });
        }
        if (!animationTimer) {
            animationTimer = new QTimer(this);
            animationTimer->setInterval(300);
            connect(animationTimer, &QTimer::timeout, this, [this] {
                // Frames run 0, 1, 2, 3 and back to 0, one per 300 ms, so a cycle takes 1.2 s.
                animationFrame = (animationFrame + 1) % 4;
                iconWidget->update();
            });
        }
        animationTimer->start();
        uploader->start();
    } else {
        status = levelText(level);
        // The verdict's icon is still; nothing to animate any more.
        if (animationTimer)
            animationTimer->stop();
    }
    iconWidget->update();
    statusLabel->setText(status);
}

void UINetworkTest::onButtonClicked()
{
    if (testState == 1) {
        setState(0, 0); // stops the measurement without a verdict
        return;
    }
    // Covers an uploader that is still busy although the dialog is not in state 1; the click then
    // changes nothing.
    if (uploader && uploader->isTesting()) {
        qCritical("FATAL can not start testing");
        return;
    }
    setState(1, 0);
}

// A verdict below 0 has no picture of its own and shows network_t3, as the idle state does, while
// levelText falls back to its no-network text. Level 2 gives network_l2; frame 1 of a running test
// gives network_t1.
QString UINetworkTest::iconName() const
{
    if (testState == 1)
        return QStringLiteral("network_t") + QString::number(animationFrame);
    if (testState == 2 && testLevel >= 0)
        return QStringLiteral("network_l") + QString::number(testLevel);
    return QStringLiteral("network_t3");
}

void UINetworkTest::paintStatusIcon()
{
    const QString file = QStringLiteral("images:") + iconName()
        + (devicePixelRatioF() > 1.0 ? QStringLiteral("@2x.png") : QStringLiteral(".png"));
    QPainter painter(iconWidget);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture is stretched to the widget's rectangle whatever its pixel size, so a display
    // scale of 1.5 takes the @2x file and shrinks it smoothly.
    painter.drawPixmap(iconWidget->rect(), QPixmap(file));
}

bool UINetworkTest::eventFilter(QObject *watched, QEvent *event)
{
    // Drawing from the filter works because the paint event is being delivered at this moment,
    // when Qt allows a painter on the widget.
    if (watched == iconWidget && event->type() == QEvent::Paint)
        paintStatusIcon();
    return UIDialog::eventFilter(watched, event);
}
