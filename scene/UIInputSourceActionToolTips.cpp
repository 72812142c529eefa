/*
 * Shows one centred line of white text on a bubble image of fixed size; callers change nothing but
 * the text.
 */
#include "scene/UIInputSourceActionToolTips.h"

#include <QHBoxLayout>
#include <QLabel>

UIInputSourceActionToolTips::UIInputSourceActionToolTips(QWidget *parent) : QWidget(parent)
{
    // Without this attribute a QWidget subclass would not draw the style sheet's border image.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("UIInputSourceActionToolTips{ border-image: url(images:tips_bg.png); }"));
    setFixedSize(116, 71);
    auto *layout = new QHBoxLayout(this);
    // Leaves the label 90 by 42 pixels, above the middle of the bubble.
    layout->setContentsMargins(13, 8, 13, 21);
    m_label = new QLabel(this);
    m_label->setStyleSheet(QStringLiteral("font-size: 16px; color: white"));
    m_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_label);
}

void UIInputSourceActionToolTips::setText(const QString &text)
{
    m_label->setText(text);
}

QString UIInputSourceActionToolTips::text() const
{
    return m_label->text();
}
