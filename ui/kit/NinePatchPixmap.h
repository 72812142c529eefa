#pragma once

#include <QPixmap>
#include <QRect>

class QPainter;

// An image cut into nine pieces by four margins and painted into any rectangle:
// corners as they are, edges and centre stretched (never tiled).
class NinePatchPixmap
{
public:
    NinePatchPixmap(const QPixmap &image, int left, int top, int right, int bottom);

    void paint(QPainter *painter, const QRect &rect) const;

    // The nine rectangles of rect in the order of the pieces: left edge, top-left,
    // top edge, top-right, right edge, bottom-left, bottom edge, bottom-right, centre.
    static void pieces(const QRect &rect, int left, int top, int right, int bottom, QRect out[9]);

private:
    int m_left = 0;
    int m_top = 0;
    int m_right = 0;
    int m_bottom = 0;
    bool m_drawCentre = true;
    bool m_stretchVertical = true;
    bool m_stretchHorizontal = true;
    QPixmap m_pieces[9];
};
