#pragma once

#include <QString>

#include <functional>

class QDialog;
class QAbstractButton;

// Runs a prompt's exec() and acts on it once it is up, the way a user would.
namespace dialogtest {

// "close": the close button; "wm": the window closed from outside (a platform
// close); anything else: the push button with that text.
extern const char kClose[];
extern const char kWindowClose[];

// The visible modal dialog on top, or null.
QDialog *openDialog();
QAbstractButton *findButton(QDialog *dialog, const QString &which);
// Calls run() (which runs some exec()), presses `which` once a dialog is up;
// run()'s result. *seen (when given) is the dialog that was pressed.
int runAndPress(const std::function<int()> &run, const QString &which,
                const std::function<void(QDialog *)> &seen = {});

} // namespace dialogtest
