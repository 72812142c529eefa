/*
 * Runs a frameless dialog with a Qt title bar above a web page, and ties its visibility to the
 * page's loading. With a delay of 0 or more, a finished load shows it at once or after that delay,
 * and a fallback timer does so if no load finishes in 2.5 seconds. Showing or closing the dialog
 * stops both timers. The page can swap the logo for a back button through
 * common_HN_changeFrmSize().
 */
#include "web/UIWebDialog.h"

#include <QCloseEvent>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int kTitleHeight = 48;
constexpr int kFallbackShowMs = 2500;
}

UIWebDialog::UIWebDialog(QWidget *parent, Options options)
    : QDialog(parent), UIWebBrowser(this), m_options(options)
{
    m_margins.setTop(kTitleHeight);
    setWindowFlag(Qt::FramelessWindowHint);

    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName(QStringLiteral("titleBar"));
    m_titleBar->setFixedHeight(kTitleHeight);
    m_titleBar->setAttribute(Qt::WA_StyledBackground);
    m_titleBar->setStyleSheet(QStringLiteral("#titleBar{border-image: url(images:titlebar.png);}"));
    m_logo = new QWidget(m_titleBar);
    m_logo->setGeometry(18, 15, 138, 17);
    m_logo->setStyleSheet(QStringLiteral("border-image: url(images:title_logo.png)"));
    m_closeButton = new QPushButton(m_titleBar);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setFixedSize(26, 26);
    m_closeButton->setStyleSheet(QStringLiteral("border-image: url(images:close#4.png)"));
    connect(m_closeButton, &QPushButton::clicked, this, [this] { onCloseClicked(); });

    attachBrowserWindow(QRect(0, 0, 100, 30), 0);
    setWindowModality(Qt::WindowModal);
    // close() destroys the dialog, so it must be created with new and a pointer to it must not be
    // used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);

    if (m_options.autoShowDelayMs >= 0) {
        m_fallbackTimer = new QTimer(this);
        m_fallbackTimer->setSingleShot(true);
        connect(m_fallbackTimer, &QTimer::timeout, this, [this] { setVisible(m_options.showWhenLoaded); });
        m_fallbackTimer->start(kFallbackShowMs);
    }
}

void UIWebDialog::OnDocumentComplete()
{
    // The delay counts from the finished load. With a delay of 1000 and a load done at 2000 ms,
    // the dialog shows at 3000; a fallback left running would show it at 2500.
    if (m_fallbackTimer)
        m_fallbackTimer->stop();
    if (m_options.autoShowDelayMs >= 0 && !isVisible()) {
        if (m_options.autoShowDelayMs == 0) {
            setVisible(m_options.showWhenLoaded);
        } else {
            if (!m_autoShowTimer) {
                m_autoShowTimer = new QTimer(this);
                m_autoShowTimer->setSingleShot(true);
                connect(m_autoShowTimer, &QTimer::timeout, this, [this] { setVisible(m_options.showWhenLoaded); });
            }
            // Restarts a pending delay: with 500 ms, a second finished load 300 ms after the first
            // moves the showing to 800.
            m_autoShowTimer->start(m_options.autoShowDelayMs);
        }
    }
    UIWebBrowser::OnDocumentComplete();
}

void UIWebDialog::common_HN_changeFrmSize(const QJsonValue &value, const Reply &reply)
{
    const QJsonValue u = value.toObject().value(QStringLiteral("url"));
    // A missing, non-string or empty url brings the logo back and hides the back button.
    const bool withUrl = u.isString() && !u.toString().isEmpty();
    // Made on first need and then reused. A child added to a visible parent stays hidden until
    // shown, hence the setVisible() below.
    if (withUrl && !m_backButton) {
        m_backButton = new QPushButton(QStringLiteral("返回"), m_titleBar);
        m_backButton->setObjectName(QStringLiteral("backButton"));
        m_backButton->setGeometry(13, 11, 65, 26);
        m_backButton->setStyleSheet(QStringLiteral(
            "border-image: url(images:h5_back#4.png); font-size: 16px; color: rgba(255,255,255,0.7);"));
        connect(m_backButton, &QPushButton::clicked, this, [this] {
            if (browser())
                browser()->GoBack();
        });
    }
    m_logo->setVisible(!withUrl);
    if (m_backButton)
        m_backButton->setVisible(withUrl);
    UIWebBrowser::common_HN_changeFrmSize(value, reply);
}

void UIWebDialog::onCloseClicked()
{
    close();
}

void UIWebDialog::stopTimers()
{
    if (m_autoShowTimer)
        m_autoShowTimer->stop();
    if (m_fallbackTimer)
        m_fallbackTimer->stop();
}

void UIWebDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    m_titleBar->setGeometry(0, 0, width(), kTitleHeight);
    // No layout places the bar's children: at a width of 800 the button's x is 800 - 26 - 17 =
    // 757.
    m_closeButton->move(width() - m_closeButton->width() - 17, 11);
}

void UIWebDialog::showEvent(QShowEvent *event)
{
    // A timer left running would call setVisible(showWhenLoaded) later, which hides a dialog that
    // was shown by other means when the option is false.
    stopTimers();
    QDialog::showEvent(event);
}

void UIWebDialog::closeEvent(QCloseEvent *event)
{
    stopTimers();
    QDialog::closeEvent(event);
}

// The title bar moves the window (the frameless dialog has no system title).
void UIWebDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && event->pos().y() < kTitleHeight) {
        m_dragging = true;
        // The grab point relative to the window: pressed at (500,320) with the window at (400,300)
        // gives (100,20), so a move to (510,330) puts the window at (410,310).
        m_dragOffset = event->globalPos() - frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(event);
}

void UIWebDialog::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging)
        move(event->globalPos() - m_dragOffset);
    QDialog::mouseMoveEvent(event);
}

void UIWebDialog::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}
