#pragma once

#include <QLineEdit>
#include <QSize>

// Borderless centred line edit whose preferred width follows its text up to
// maxWidth (the in-place editable title).
class UIAdaptiveLineEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(int maxWidth READ maxWidth WRITE setMaxWidth)
public:
    explicit UIAdaptiveLineEdit(QWidget *parent = nullptr);

    int maxWidth() const { return m_maxWidth; }
    void setMaxWidth(int width);

    QSize sizeHint() const override;

private:
    int m_maxWidth = 466;
    mutable QSize m_lastSizeHint = QSize(-1, -1);
};
