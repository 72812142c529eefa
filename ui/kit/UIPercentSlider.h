#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

// Horizontal slider of volumes and strengths: a round white handle on a thin
// track in the accent gradient, the value written to the right of the track.
class UIPercentSlider : public QWidget
{
    Q_OBJECT
public:
    explicit UIPercentSlider(QWidget *parent = nullptr);

    int value() const { return m_value; }
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    void setValue(int value);

    // A maximum below the minimum is raised to it; the value is kept in the new range.
    void setRange(int minimum, int maximum);
    void setShowPercentSign(bool show) { m_showPercentSign = show; }
    // The gap between the track's end and the value text (the track's right margin).
    void setTextSpacing(int spacing) { m_textSpacing = spacing; }
    int textSpacing() const { return m_textSpacing; }
    void setTextColor(const QColor &color) { m_textColor = color; }
    // Opacity of the filled part in percent (0..100).
    void setFillOpacity(int percent);
    int fillOpacity() const { return m_fillOpacity; }

    // Geometry of the current width, as the painting uses it.
    int trackWidth() const;
    int handlePosition() const;
    QRect handleRect() const { return m_handleRect; }
    QRect textRect() const;
    QString valueText() const;

signals:
    void valueChanged(int value);
    void valueChangeFinished();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setValueFromX(int mouseX);
    void setHandleHovered(bool hovered);

    int m_value = 0;
    int m_minimum = 0;
    int m_maximum = 100;
    int m_trackWidth = 0;
    int m_textSpacing = 6;
    bool m_dragging = false;
    bool m_handleHovered = false;
    bool m_showPercentSign = true;
    QRect m_handleRect;
    QColor m_textColor = QColor(255, 255, 255, 178);
    int m_fillOpacity = 100;
};
