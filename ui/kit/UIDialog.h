#pragma once

#include <QDialog>

// Base of every dialog and prompt: a frameless tool window on the dark rounded
// background, with a window shadow and dragging by its top dragHeight pixels.
// Only its own buttons close it: the keyboard never does.
class UIDialog : public QDialog
{
    Q_OBJECT
public:
    UIDialog(QWidget *parent, int dragHeight);

    // Click handlers of a dialog's buttons: the primary choice ends with 1, the
    // secondary one and the close button with 0.
    void doneAccepted() { done(1); }
    void doneRejected() { done(0); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
};
