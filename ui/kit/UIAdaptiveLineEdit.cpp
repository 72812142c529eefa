/*
 * Asks its layout for just the width of its text: each text change calls updateGeometry, which
 * makes the layout fetch sizeHint again.
 */
#include "ui/kit/UIAdaptiveLineEdit.h"

#include <QFontMetrics>

#include <algorithm>

UIAdaptiveLineEdit::UIAdaptiveLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
    QFont f = font();
    f.setPixelSize(18);
    setFont(f);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral(
        "QLineEdit { border: none; font-size:18px; color:white; background-color: transparent; }"));
    connect(this, &QLineEdit::textChanged, this, [this] { updateGeometry(); });
}

void UIAdaptiveLineEdit::setMaxWidth(int width)
{
    if (width == m_maxWidth)
        return;
    m_maxWidth = width;
    updateGeometry();
}

QSize UIAdaptiveLineEdit::sizeHint() const
{
    const int h = QLineEdit::sizeHint().height();
    if (!text().isEmpty()) {
        // Adds 6 pixels to the measured text, then caps it: text 100 wide gives 106, text 500 wide
        // gives the default limit of 466.
        const int w = std::min(fontMetrics().horizontalAdvance(text()) + 6, m_maxWidth);
        m_lastSizeHint = QSize(w, h);
        return m_lastSizeHint;
    }
    // A cleared field keeps the width of its last text.
    if (m_lastSizeHint.width() >= 1 && m_lastSizeHint.height() >= 1)
        return m_lastSizeHint;
    // Typically before the first text, while m_lastSizeHint is still (-1, -1).
    return QSize(0, h);
}
