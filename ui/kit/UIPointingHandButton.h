#pragma once

#include <QPushButton>

// A push button with the pointing-hand cursor that reports the mouse entering and
// leaving; never takes the keyboard focus.
class UIPointingHandButton : public QPushButton
{
    Q_OBJECT
public:
    explicit UIPointingHandButton(QWidget *parent = nullptr);

signals:
    void entered();
    void leaved();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
};
