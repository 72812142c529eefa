#pragma once

#include "ui/kit/UIPointingHandButton.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>

// The close, back, tool and toggle button of every window: paints one frame of a
// four-frame strip ("name#4.png": normal, hover, pressed, disabled), an optional
// text of its own and a translucent rounded background.
class UIImageButton : public UIPointingHandButton
{
    Q_OBJECT
public:
    explicit UIImageButton(QWidget *parent = nullptr);

    // A null imageRect keeps the current one; a null current one means the whole button.
    void setImage(const QString &path, const QRect &imageRect = QRect());
    void setText(const QString &text, int pixelSize, const QRect &textRect, float opacity,
                 const QColor &color, int alignment);
    // Only the painted text; QAbstractButton's own text is never drawn.
    void setText(const QString &text);
    void setTextPixelSize(int pixelSize);
    void setTextRect(const QRect &rect);
    void setTextOpacity(float opacity);
    void setTextColor(const QColor &color);
    void setTextAlignment(int alignment);
    void setBackground(const QColor &color, float normalOpacity, float hoverOpacity);
    void setRadius(int radius);
    void setNormalFrame(int frame);

    QString imagePath() const { return m_imagePath; }
    QString paintedText() const { return m_text; }
    int normalFrame() const { return m_normalFrame; }
    // The strip frame the current state shows (what paintEvent draws).
    int currentFrame() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_image;
    QString m_imagePath;
    int m_normalFrame = 0;
    QString m_text;
    int m_textAlignment = Qt::AlignCenter;
    int m_textPixelSize = 14;
    int m_radius = 6;
    QColor m_backgroundColor = Qt::white;
    QFont m_font;
    QColor m_textColor = Qt::white;
    QRect m_imageRect = QRect(3, 3, 20, 20);
    QRect m_textRect;
    float m_textOpacity = 0.7f;
    float m_backgroundOpacity = 0.0f;
    float m_hoverBackgroundOpacity = 0.16f;
    bool m_pressed = false;
};
