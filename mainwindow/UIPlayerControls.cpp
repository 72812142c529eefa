/*
 * Draws and runs the volume slider and button overlay of a player window. Mouse and wheel input
 * ends in the slider's setValue, which clamps, repaints and signals; the overlay turns that signal
 * into the percent label and volumeChanged for its owner. The waiting and playing views differ in
 * which of the centre button and toolbar is hidden, and both finish in layoutControls, which
 * positions the parts and then rebuilds the window mask. The popup is a separate window, so it is
 * positioned in screen coordinates and hidden explicitly.
 */
#include "mainwindow/UIPlayerControls.h"

#include "mainwindow/UIPlayerWindow.h"
#include "platform/os/frameless/CompositorWatch.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/WindowLook.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QWheelEvent>

#include <cmath>

// ---- slider

UIPlayerVolumeSlider::UIPlayerVolumeSlider(QWidget *parent) : QWidget(parent) {}

void UIPlayerVolumeSlider::setValue(int value)
{
    value = qBound(m_minimum, value, m_maximum);
    // An unchanged value ends here with no repaint and no signal, so a drag held past either end,
    // or a wheel step at 100, does not make listeners apply the same volume again.
    if (value == m_value)
        return;
    m_value = value;
    update();
    emit valueChanged(m_value);
}

void UIPlayerVolumeSlider::setFromPosition(const QPoint &position)
{
    const int h = height();
    // The track keeps 5 pixels free at each end for the handle. In a slider 100 high the span is
    // 90, and a click at y = 50 gives b = 45, so the value becomes 45 * 100 / 90 = 50. At 10
    // pixels or less no track is left, and returning avoids dividing by zero.
    const int span = h - 10;
    if (span <= 0)
        return;
    const int b = qBound(0, h - position.y() - 5, span);
    setValue(m_minimum + int(std::lround(double(b) * (m_maximum - m_minimum) / span)));
}

void UIPlayerVolumeSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int h = height();
    const int w = width();
    const int x0 = (w - 4) / 2;
    painter.setBrush(QColor(255, 255, 255, 40));
    painter.drawRoundedRect(QRect(QPoint(x0, 5), QPoint(x0 + 3, h - 6)), 2, 2);

    const int range = m_maximum - m_minimum;
    // std::lround rounds halves away from zero
    const int a = range > 0 ? int(std::lround(double(m_value) * (h - 10) / range)) : 0;
    QLinearGradient gradient(0, h - 5, 0, h - a - 5);
    const int alpha = m_fillOpacity * 255 / 100;
    gradient.setColorAt(0, QColor(253, 107, 107, alpha));
    gradient.setColorAt(1, QColor(255, 41, 88, alpha));
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRect(QPoint(x0, h - a - 5), QPoint(x0 + 3, h - 6)), 2, 2);

    m_handleRect = QRect(QPoint(x0 - 3, h - a - 10), QPoint(x0 + 6, h - a - 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(m_handleRect);
}

void UIPlayerVolumeSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragging = true;
    setFromPosition(event->pos());
}

void UIPlayerVolumeSlider::mouseMoveEvent(QMouseEvent *event)
{
    // With mouse tracking on, moves also arrive while no button is down; the flag lets through
    // just those that follow a left press.
    if (m_dragging)
        setFromPosition(event->pos());
    QWidget::mouseMoveEvent(event);
}

void UIPlayerVolumeSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    m_dragging = false;
    emit valueChangeFinished();
}

void UIPlayerVolumeSlider::wheelEvent(QWheelEvent *event)
{
    const int dy = event->angleDelta().y();
    if (dy > 0)
        setValue(m_value + m_step);
    else if (dy < 0)
        setValue(m_value - m_step);
    // Sent after any wheel event, also when a horizontal turn (dy = 0) or a limit left the value
    // alone. Accepting the event keeps it from travelling on to the popup, whose event filter
    // would add another step of 5.
    emit valueChangeFinished();
    event->accept();
}

// ---- overlay

UIPlayerControls::UIPlayerControls(UIPlayerWindow *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    // Qt::Tool makes this a top-level window although it has a parent. The parent still owns it,
    // but its geometry is in screen coordinates and does not follow the parent by itself.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    installEventFilter(this);
    // the overlay is cut to its buttons while no compositor runs, followed as it changes
    connect(CompositorWatch::instance(), &CompositorWatch::runningChanged, this, &UIPlayerControls::updateMask);

    m_centerButton = new UIImageButton(this);
    m_centerButton->setFixedSize(88, 40);
    m_centerButton->setImage(QStringLiteral("images:refresh2#4.png"), QRect(3, 3, 36, 36));
    m_centerButton->setText(QStringLiteral("预览"), 20, QRect(QPoint(45, 10), QPoint(84, 29)),
                            1.0f, Qt::white, Qt::AlignCenter);
    connect(m_centerButton, &UIImageButton::clicked, this, [this] { emit refreshClicked(true); });

    m_toolbar = new QWidget(this);
    m_toolbar->setFixedSize(113, 40);
    m_toolbar->setStyleSheet(QStringLiteral(
        "QWidget { background-color: rgba(0, 0, 0, 0.6); border: 1px solid #5A5A5A; "
        "border-radius: 6px; }"));
    m_toolbar->setMouseTracking(true);
    m_refreshButton = new UIImageButton(m_toolbar);
    m_refreshButton->setGeometry(11, 3, 34, 34);
    m_refreshButton->setImage(QStringLiteral("images:refresh#4.png"), QRect(3, 3, 30, 30));
    connect(m_refreshButton, &UIImageButton::clicked, this,
            [this] { emit refreshClicked(false); });
    m_volumeButton = new UIImageButton(m_toolbar);
    m_volumeButton->setGeometry(68, 3, 34, 34);
    m_volumeButton->setImage(QStringLiteral("images:volume#4.png"), QRect(3, 3, 30, 30));
    connect(m_volumeButton, &UIImageButton::clicked, this, &UIPlayerControls::toggleVolumePopup);
    m_separator = new QLabel(m_toolbar);
    m_separator->setGeometry(56, 10, 1, 20);
    m_separator->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0.3);"));

    // The popup is a top-level window too, owned by the overlay. It starts hidden, and
    // layoutControls gives it a position once it is visible.
    m_volumePopup = new QWidget(this, Qt::Popup | Qt::FramelessWindowHint
                                          | Qt::NoDropShadowWindowHint);
    m_volumePopup->setAttribute(Qt::WA_TranslucentBackground);
    m_volumePopup->setFixedSize(56, 136);
    m_volumePopup->setMouseTracking(true);
    m_volumePopup->installEventFilter(this);
    m_volumePopup->hide();
    auto *box = new QGroupBox(m_volumePopup);
    box->setGeometry(0, 0, 56, 136);
    box->setStyleSheet(QStringLiteral(
        "QGroupBox { background-color: rgba(0, 0, 0, 0.6); border: 1px solid #5A5A5A; "
        "border-radius: 6px; }"));
    m_volumeSlider = new UIVerticalSlider(box);
    m_volumeSlider->setGeometry(21, 8, 14, 100);
    m_volumeSlider->setCursor(Qt::PointingHandCursor);
    m_volumeSlider->setMouseTracking(true);
    connect(m_volumeSlider, &UIVerticalSlider::valueChanged, this,
            &UIPlayerControls::onVolumeSliderValueChanged);
    m_volumeLabel = new QLabel(box);
    m_volumeLabel->setGeometry(0, 106, 56, 20);
    m_volumeLabel->setAlignment(Qt::AlignCenter);
    m_volumeLabel->setStyleSheet(QStringLiteral(
        "QLabel { color: white; font-size: 14px; background: transparent; border: none }"));
    // Matches the slider's initial value of 100. Setting 100 again emits nothing, so without this
    // text the label would stay empty until the first real change.
    m_volumeLabel->setText(QStringLiteral("100%"));

    // Must come last: it uses the popup, toolbar and centre button created above.
    showWaitingView();
}

void UIPlayerControls::onVolumeSliderValueChanged(int value)
{
    m_volumeLabel->setText(QString::number(value) + QLatin1Char('%'));
    emit volumeChanged(value);
}

void UIPlayerControls::showWaitingView()
{
    m_volumePopup->hide();
    m_toolbar->hide();
    m_centerButton->show();
    layoutControls();
}

void UIPlayerControls::showPlayingView()
{
    m_centerButton->hide();
    m_toolbar->show();
    layoutControls();
}

// isHidden reads the toolbar's own flag, where isVisible would also be false whenever the overlay
// itself is off screen. The answer therefore holds while the overlay is hidden.
bool UIPlayerControls::isPlayingView() const { return !m_toolbar->isHidden(); }

void UIPlayerControls::layoutControls()
{
    m_centerButton->move((width() - m_centerButton->width()) / 2,
                         (height() - m_centerButton->height()) / 2);
    // In a 640 x 360 overlay the 113 x 40 toolbar lands at (517, 310), 10 pixels from the right
    // and bottom edges. The popup then shares its right edge at x = 630 and sits 4 pixels above
    // it, at (574, 170), converted to screen coordinates.
    m_toolbar->move(width() - m_toolbar->width() - 10, height() - m_toolbar->height() - 10);
    if (m_volumePopup->isVisible()) {
        const QPoint p = m_toolbar->mapToGlobal(QPoint(m_toolbar->width(), 0));
        m_volumePopup->move(p.x() - m_volumePopup->width(), p.y() - m_volumePopup->height() - 4);
    }
    updateMask();
}

// Without a compositor the translucent overlay is drawn opaque, black where it is
// clear, and would hide the whole picture: it is then cut to the buttons it shows.
void UIPlayerControls::updateMask()
{
    if (WindowLook::translucent()) {
        clearMask();
        return;
    }
    QRegion shown;
    for (QWidget *part : {static_cast<QWidget *>(m_centerButton), m_toolbar}) {
        // isHidden is used so that the mask also comes out right when it is built before the
        // overlay is shown.
        if (!part->isHidden())
            shown += part->geometry();
    }
    // an empty region would mean no mask at all
    setMask(shown.isEmpty() ? QRegion(0, 0, 1, 1) : shown);
}

void UIPlayerControls::toggleVolumePopup()
{
    if (m_volumePopup->isVisible()) {
        m_volumePopup->hide();
        return;
    }
    m_volumePopup->show();
    // Has to follow show(), because layoutControls skips a popup that is not visible.
    layoutControls();
}

bool UIPlayerControls::eventFilter(QObject *object, QEvent *event)
{
    // Handles the wheel over the popup outside the slider, with the slider's own step of 5.
    // setValue clamps, so 98 + 5 ends at 100.
    if (object == m_volumePopup && event->type() == QEvent::Wheel && m_volumePopup->isVisible()) {
        const int dy = static_cast<QWheelEvent *>(event)->angleDelta().y();
        if (dy > 0)
            m_volumeSlider->setValue(m_volumeSlider->value() + 5);
        else if (dy < 0)
            m_volumeSlider->setValue(m_volumeSlider->value() - 5);
    }
    return QWidget::eventFilter(object, event);
}

void UIPlayerControls::showEvent(QShowEvent *event)
{
    // a tool window would cover a modal dialog shown before it: lift the dialog again
    if (QWidget *modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
    QWidget::showEvent(event);
}

void UIPlayerControls::hideEvent(QHideEvent *event)
{
    // Qt does not hide child windows along with their parent, so the popup would otherwise stay on
    // screen alone.
    m_volumePopup->hide();
    QWidget::hideEvent(event);
}

void UIPlayerControls::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}
