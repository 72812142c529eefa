/*
 * Cuts an image into nine pieces once, in the constructor, and later paints them to fill a
 * rectangle of another size. Both steps lay out their rectangles with pieces(), so source and
 * target agree on the margins, which are in logical pixels.
 */
#include "ui/kit/NinePatchPixmap.h"

#include <QPainter>

#include <cmath>

namespace {

// The values index both m_pieces and the arrays filled by pieces().
enum Piece { LeftEdge, TopLeft, TopEdge, TopRight, RightEdge, BottomLeft, BottomEdge, BottomRight, Centre };

bool isCorner(int i)
{
    return i == TopLeft || i == TopRight || i == BottomLeft || i == BottomRight;
}

} // namespace

// With a width of 100 and side margins of 10, the top edge is 80 wide. A rectangle narrower than
// both margins together gives the edges and the centre a negative width, which paint() skips.
void NinePatchPixmap::pieces(const QRect &r, int L, int T, int Rm, int B, QRect out[9])
{
    const int x0 = r.x(), y0 = r.y(), W = r.width(), H = r.height();
    out[TopLeft] = QRect(x0, y0, L, T);
    out[TopRight] = QRect(x0 + W - Rm, y0, Rm, T);
    out[BottomLeft] = QRect(x0, y0 + H - B, L, B);
    out[BottomRight] = QRect(x0 + W - Rm, y0 + H - B, Rm, B);
    out[TopEdge] = QRect(x0 + L, y0, W - L - Rm, T);
    out[BottomEdge] = QRect(x0 + L, y0 + H - B, W - L - Rm, B);
    out[LeftEdge] = QRect(x0, y0 + T, L, H - T - B);
    out[RightEdge] = QRect(x0 + W - Rm, y0 + T, Rm, H - T - B);
    out[Centre] = QRect(x0 + L, y0 + T, W - L - Rm, H - T - B);
}

NinePatchPixmap::NinePatchPixmap(const QPixmap &image, int left, int top, int right, int bottom)
    : m_left(left)
    , m_top(top)
    , m_right(right)
    , m_bottom(bottom)
{
    const qreal dpr = image.devicePixelRatio();
    const QRect logical(0, 0, int(image.width() / dpr), int(image.height() / dpr));
    QRect rects[9];
    pieces(logical, left, top, right, bottom, rects);
    for (int i = 0; i < 9; ++i) {
        const QRect &r = rects[i];
        // copy() works in device pixels: at ratio 2 a logical margin of 10 covers 20 pixels of the
        // image.
        m_pieces[i] = image.copy(int(r.x() * dpr), int(r.y() * dpr), int(r.width() * dpr),
                                 int(r.height() * dpr));
        m_pieces[i].setDevicePixelRatio(dpr);
    }
}

void NinePatchPixmap::paint(QPainter *painter, const QRect &rect) const
{
    if (!painter)
        return;
    QRect rects[9];
    pieces(rect, m_left, m_top, m_right, m_bottom, rects);
    for (int i = 0; i < 9; ++i) {
        const QPixmap &piece = m_pieces[i];
        const QRect &target = rects[i];
        if (piece.isNull() || target.width() <= 0 || target.height() <= 0)
            continue;
        if (i == Centre && !m_drawCentre)
            continue;
        if (isCorner(i)) {
            // Corners keep their own size whatever the target; the other pieces are stretched.
            painter->drawPixmap(target.topLeft(), piece);
            continue;
        }
        const qreal dpr = piece.devicePixelRatio();
        // Scaled to device pixels to stay sharp: at ratio 1.5 a width of 21 needs 31.5, rounded to
        // 32. Setting the ratio on the result makes it draw at logical size again.
        const QSize size(int(std::lround(target.width() * dpr)), int(std::lround(target.height() * dpr)));
        QPixmap scaled = piece.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
        painter->drawPixmap(target.topLeft(), scaled);
    }
}
