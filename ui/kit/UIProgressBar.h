#pragma once

#include <QProgressBar>

// Thin rounded progress bar without text, filled in the accent gradient; the
// value is read as a percentage.
class UIProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    explicit UIProgressBar(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_radius = 4;
};
