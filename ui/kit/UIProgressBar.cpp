/*
 * Paints the groove and the fill itself instead of leaving them to the style. The fill's width is
 * value() clamped to 0..100 as a share of the widget's width, whatever range is set.
 */
#include "ui/kit/UIProgressBar.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

UIProgressBar::UIProgressBar(QWidget *parent)
    : QProgressBar(parent)
{
    setTextVisible(false);
}

void UIProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    const QRectF r(rect());
    painter.setBrush(QColor(255, 255, 255, 30));
    painter.drawRoundedRect(r, m_radius, m_radius);

    const qreal p = std::clamp(value(), 0, 100) / 100.0 * r.width();
    if (p <= 0)
        return;
    painter.save();
    QPainterPath path;
    path.addRoundedRect(r, m_radius, m_radius);
    // The clip keeps the plain rectangle inside the groove's rounded corners: 3 percent of 200
    // pixels is a 6-pixel strip that still follows the left curve.
    painter.setClipPath(path, Qt::IntersectClip);
    QLinearGradient fill(r.left(), 0, r.right(), 0);
    fill.setColorAt(0, QColor(253, 107, 107));
    fill.setColorAt(1, QColor(255, 41, 88));
    painter.fillRect(QRectF(r.left(), r.top(), p, r.height()), fill);
    painter.restore();
}
