/*
 * Renders the user picture once into a round pixmap in setAvatar and only draws that pixmap in
 * paintEvent; a mouse release emits clicked.
 */
#include "ui/kit/UIAvatar.h"

#include "ui/kit/KitFunctions.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Shared by all avatars; the first constructor fills it.
QString &defaultPicturePath()
{
    static QString path;
    return path;
}

} // namespace

UIAvatar::UIAvatar(QWidget *parent)
    : QWidget(parent)
{
    if (defaultPicturePath().isEmpty())
        defaultPicturePath() = hiDpiImagePath(QStringLiteral("images:avatar.png"));
    setAvatar(QString());
}

void UIAvatar::setAvatar(const QString &path)
{
    const QPixmap source(path.isEmpty() ? defaultPicturePath() : path);
    // Sized in device pixels to stay sharp: 40 wide at a ratio of 1.5 gives 60. paintEvent scales
    // it back into rect().
    const qreal dpr = devicePixelRatioF();
    QPixmap picture(int(std::lround(width() * dpr)), int(std::lround(height() * dpr)));
    picture.fill(Qt::transparent);
    // An unreadable source leaves the picture transparent; a zero-sized widget gives a null
    // pixmap, which cannot be painted on.
    if (!source.isNull() && !picture.isNull()) {
        QPainter painter(&picture);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath circle;
        circle.addEllipse(QRectF(picture.rect()));
        painter.setClipPath(circle);
        painter.drawPixmap(picture.rect(), source);
    }
    m_picture = picture;
    update();
}

void UIAvatar::mouseReleaseEvent(QMouseEvent *event)
{
    emit clicked();
    QWidget::mouseReleaseEvent(event);
}

void UIAvatar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), m_picture);
}
