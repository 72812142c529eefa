/*
 * Paints a button in which picture, text and background all follow one state: disabled, pressed,
 * under the mouse or normal. The setters only store values and schedule a repaint; paintEvent
 * works out the look each time from the enabled flag, m_pressed and Qt's WA_UnderMouse attribute.
 * The mouse handlers keep m_pressed up to date, then pass the event on, so clicks still come from
 * QAbstractButton.
 */
#include "ui/kit/UIImageButton.h"

#include "ui/kit/KitFunctions.h"

#include <QMouseEvent>
#include <QPainter>

UIImageButton::UIImageButton(QWidget *parent)
    : UIPointingHandButton(parent)
    , m_font(QStringLiteral("ZaRO"))
{
}

void UIImageButton::setImage(const QString &path, const QRect &imageRect)
{
    // Read before m_image is replaced: the first picture asks for no hover check or repaint here,
    // only a later change does.
    const bool hadImage = !m_image.isNull();
    m_imagePath = hiDpiImagePath(path);
    m_image = QPixmap(m_imagePath);
    if (!imageRect.isNull())
        m_imageRect = imageRect;
    // A button that changes its picture under a still cursor (a toggle) must also
    // show the right hover look at once.
    if (hadImage && !refreshHoverState(this))
        update();
}

void UIImageButton::setText(const QString &text, int pixelSize, const QRect &textRect, float opacity,
                            const QColor &color, int alignment)
{
    m_text = text;
    m_textPixelSize = pixelSize;
    m_textRect = textRect;
    m_textOpacity = opacity;
    m_textColor = color;
    m_textAlignment = alignment;
    update();
}

void UIImageButton::setText(const QString &text)
{
    m_text = text;
    update();
}

void UIImageButton::setTextPixelSize(int pixelSize)
{
    m_textPixelSize = pixelSize;
    update();
}

void UIImageButton::setTextRect(const QRect &rect)
{
    m_textRect = rect;
    update();
}

void UIImageButton::setTextOpacity(float opacity)
{
    m_textOpacity = opacity;
    update();
}

void UIImageButton::setTextColor(const QColor &color)
{
    m_textColor = color;
    update();
}

void UIImageButton::setTextAlignment(int alignment)
{
    m_textAlignment = alignment;
    update();
}

void UIImageButton::setBackground(const QColor &color, float normalOpacity, float hoverOpacity)
{
    m_backgroundColor = color;
    m_backgroundOpacity = normalOpacity;
    m_hoverBackgroundOpacity = hoverOpacity;
    update();
}

void UIImageButton::setRadius(int radius)
{
    m_radius = radius;
    update();
}

void UIImageButton::setNormalFrame(int frame)
{
    if (frame == m_normalFrame)
        return;
    m_normalFrame = frame;
    update();
}

// The order of the tests is the priority: a disabled button shows frame 3 even under the mouse,
// and a pressed one shows 2 rather than the hover frame 1. m_normalFrame therefore shows only on
// an enabled button at rest.
int UIImageButton::currentFrame() const
{
    if (!isEnabled())
        return 3;
    if (m_pressed)
        return 2;
    if (testAttribute(Qt::WA_UnderMouse))
        return 1;
    return m_normalFrame;
}

void UIImageButton::mousePressEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    QAbstractButton::mousePressEvent(event);
}

void UIImageButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_pressed) {
        m_pressed = false;
        update();
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void UIImageButton::enterEvent(QEvent *event)
{
    // Qt sets WA_UnderMouse before it delivers this event, and update() only schedules the paint,
    // so changes made by a receiver of entered() still get into it.
    update();
    emit entered();
    QWidget::enterEvent(event);
}

void UIImageButton::leaveEvent(QEvent *event)
{
    update();
    emit leaved();
    QWidget::leaveEvent(event);
}

void UIImageButton::paintEvent(QPaintEvent *)
{
    // The strip holds four frames of equal width side by side: a 104 px wide image gives 26 px
    // frames, and frame 2 starts at x = 52.
    const int frameWidth = m_image.width() / 4;
    int textAlpha = int(m_textOpacity * 255);
    int backgroundAlpha = int(m_backgroundOpacity * 255);
    const int frame = currentFrame();
    // With the default hover opacity of 0.16 the background alpha is 40 under the mouse and half
    // of that, 20, while pressed. The text goes from 178 (0.7) at rest to 255 under the mouse and
    // 127 while pressed. A disabled button keeps the normal values.
    if (isEnabled() && m_pressed) {
        textAlpha = 127;
        backgroundAlpha = int(m_hoverBackgroundOpacity * 0.5f * 255);
    } else if (isEnabled() && testAttribute(Qt::WA_UnderMouse)) {
        textAlpha = 255;
        backgroundAlpha = int(m_hoverBackgroundOpacity * 255);
    }

    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    QColor background = m_backgroundColor;
    if (backgroundAlpha > 0) {
        background.setAlpha(backgroundAlpha);
    } else {
        // Still paint the shape: a fully transparent surface would let clicks and
        // hover fall through on compositing window systems.
        background = QColor(0, 0, 0, 1);
    }
    painter.setBrush(background);
    painter.drawRoundedRect(rect(), m_radius, m_radius);
    painter.setBrush(Qt::NoBrush);

    if (!m_text.isEmpty()) {
        QFont font = m_font;
        font.setPixelSize(m_textPixelSize);
        painter.setFont(font);
        QColor pen = m_textColor;
        pen.setAlpha(textAlpha);
        painter.setPen(pen);
        painter.drawText(m_textRect, m_textAlignment, m_text);
    }
    if (!m_image.isNull()) {
        const QRect source(int(frame * frameWidth), 0, frameWidth, m_image.height());
        const QRectF target = m_imageRect.isNull() ? QRectF(rect()) : QRectF(m_imageRect);
        painter.drawPixmap(target, m_image, QRectF(source));
    }
}
