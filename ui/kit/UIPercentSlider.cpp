/*
 * Turns mouse positions into a clamped integer value and paints that value as a track, a gradient
 * fill, a round handle and a text. Mouse events go through setValueFromX() to setValue(), which
 * stores, repaints and signals; the next paint derives the geometry from the value again. Painting
 * also leaves m_handleRect behind, which the move handler uses for its hover test. m_trackWidth is
 * a cache that the press, move and paint handlers refresh before they rely on it.
 */
#include "ui/kit/UIPercentSlider.h"

#include <QFont>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kTrackLeft = 10;
constexpr int kTextWidth = 46;

// Halves go up on both sides of zero: 34.5 gives 35 and -2.5 gives -2.
int roundHalfUp(double v)
{
    return int(std::floor(v + 0.5));
}

} // namespace

UIPercentSlider::UIPercentSlider(QWidget *parent)
    : QWidget(parent)
{
    // Without tracking, moves arrive only while a button is held and the hover glow would not
    // react.
    setAttribute(Qt::WA_MouseTracking);
    setCursor(Qt::ArrowCursor);
}

void UIPercentSlider::setValue(int value)
{
    value = std::clamp(value, m_minimum, m_maximum);
    if (value == m_value)
        return;
    // Stored before the signal, so a slot that reads value() gets the new one. The early return
    // above also ends loops between controls that set each other.
    m_value = value;
    update();
    emit valueChanged(m_value);
}

void UIPercentSlider::setRange(int minimum, int maximum)
{
    m_minimum = minimum;
    m_maximum = std::max(minimum, maximum);
    // A value left outside the range would paint the handle off the track and be
    // reported back as if it were valid.
    const int clamped = std::clamp(m_value, m_minimum, m_maximum);
    if (clamped != m_value) {
        m_value = clamped;
        update();
        emit valueChanged(m_value);
    }
}

void UIPercentSlider::setFillOpacity(int percent)
{
    m_fillOpacity = std::clamp(percent, 0, 100);
    update();
}

int UIPercentSlider::trackWidth() const
{
    // 56 is kTrackLeft plus kTextWidth, so the text column ends at the widget's right edge. At
    // width 200 and spacing 6 the track is 138 wide and the text spans 154 to 200.
    return width() - m_textSpacing - 56;
}

int UIPercentSlider::handlePosition() const
{
    const int t = trackWidth();
    // An empty range (or no room for a track) has nowhere to move: the handle
    // stays at the start instead of dividing by zero.
    if (m_maximum == m_minimum || t <= 0)
        return 0;
    // Offset from the track's start, not from the widget's: value 25 of 0..100 on a track of 138
    // is 34.5, so 35.
    return roundHalfUp(double(m_value - m_minimum) / double(m_maximum - m_minimum) * t);
}

QRect UIPercentSlider::textRect() const
{
    return QRect(m_textSpacing + trackWidth() + kTrackLeft, 0, kTextWidth, height());
}

QString UIPercentSlider::valueText() const
{
    QString text = QString::number(m_value);
    if (m_showPercentSign)
        text += QLatin1Char('%');
    return text;
}

void UIPercentSlider::setValueFromX(int mouseX)
{
    // Reads the cached width, so the caller must have refreshed it. With 138 cached, mouse x 45 is
    // 35 along the track, 25.36 before rounding, and gives 25; positions off either end are
    // clamped by setValue().
    const int t = m_trackWidth;
    if (t <= 0 || m_maximum == m_minimum) {
        setValue(m_minimum);
        return;
    }
    const float x = float(mouseX - kTrackLeft);
    const int v = m_minimum + int(std::floor(float(m_maximum - m_minimum) * x / float(t) + 0.5f));
    setValue(v);
}

void UIPercentSlider::setHandleHovered(bool hovered)
{
    if (hovered == m_handleHovered)
        return;
    m_handleHovered = hovered;
    update();
}

void UIPercentSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        setHandleHovered(true);
        m_trackWidth = trackWidth();
        // A press in the text column beyond the track starts no drag; one on the track moves the
        // value there at once.
        if (event->pos().x() - kTrackLeft <= m_trackWidth) {
            m_dragging = true;
            setValueFromX(event->pos().x());
        }
    }
    QWidget::mousePressEvent(event);
}

void UIPercentSlider::mouseReleaseEvent(QMouseEvent *event)
{
    // Sent once per drag, even if the value ended where it began; listeners that save a setting
    // can wait for it.
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        emit valueChangeFinished();
    }
    QWidget::mouseReleaseEvent(event);
}

void UIPercentSlider::mouseMoveEvent(QMouseEvent *event)
{
    setHandleHovered(m_handleRect.contains(event->pos()));
    m_trackWidth = trackWidth();
    setCursor(event->pos().x() - kTrackLeft > m_trackWidth ? Qt::ArrowCursor : Qt::PointingHandCursor);
    if (m_dragging)
        setValueFromX(event->pos().x());
    QWidget::mouseMoveEvent(event);
}

void UIPercentSlider::enterEvent(QEvent *event)
{
    QWidget::enterEvent(event);
}

void UIPercentSlider::leaveEvent(QEvent *event)
{
    setCursor(Qt::ArrowCursor);
    setHandleHovered(false);
    QWidget::leaveEvent(event);
}

void UIPercentSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    const int H = height();
    m_trackWidth = trackWidth();
    const int t = m_trackWidth;
    const int h = handlePosition();

    painter.setBrush(QColor(255, 255, 255, 40));
    painter.drawRoundedRect(QRect(kTrackLeft, (H - 4) / 2, t, 4), 2, 2);

    // Percent to the 0..255 alpha scale in integers: 50 gives 127.
    const int alpha = m_fillOpacity * 255 / 100;
    QLinearGradient fill(0, 0, h, 0);
    fill.setColorAt(0, QColor(253, 107, 107, alpha));
    fill.setColorAt(1, QColor(255, 41, 88, alpha));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRect(kTrackLeft, (H - 4) / 2, h, 4), 2, 2);

    // The handle is 10 wide, so starting at h + 5 centres it on kTrackLeft + h, the end of the
    // fill.
    m_handleRect = QRect(h + 5, (H - 10) / 2, 10, 10);
    if (m_handleHovered) {
        const QRect glow = m_handleRect.adjusted(-7, -7, 8, 8);
        QRadialGradient radial(glow.center(), glow.width() / 2);
        radial.setColorAt(0, QColor(255, 46, 67, 150));
        radial.setColorAt(1, QColor(255, 46, 67, 0));
        painter.setBrush(radial);
        painter.drawEllipse(glow);
    }
    painter.setBrush(Qt::white);
    painter.drawEllipse(m_handleRect);

    QFont font;
    font.setPixelSize(14);
    painter.setFont(font);
    // The shapes were drawn with Qt::NoPen; text needs a real pen to appear.
    painter.setPen(m_textColor);
    painter.drawText(textRect(), Qt::AlignLeft | Qt::AlignVCenter, valueText());
}
