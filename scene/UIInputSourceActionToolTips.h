#pragma once

#include <QWidget>

class QLabel;

// The bubble that names what a row button does, shown after a short delay.
class UIInputSourceActionToolTips : public QWidget
{
    Q_OBJECT
public:
    explicit UIInputSourceActionToolTips(QWidget *parent);
    void setText(const QString &text);
    QString text() const;

private:
    QLabel *m_label = nullptr; // child of this
};
