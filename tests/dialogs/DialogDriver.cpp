/*
 * Drives a modal dialog from inside its own event loop. runAndPress starts a timer and then calls
 * run(), which blocks in exec(); the timer's handler finds the dialog, acts on it and so lets
 * exec() return. The timer has to start before run(), because nothing after that call executes
 * until the dialog has ended.
 */
#include "DialogDriver.h"

#include "ui/kit/UIImageButton.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

namespace dialogtest {

const char kClose[] = "close";
const char kWindowClose[] = "wm";

QDialog *openDialog()
{
    if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
        return d;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *d = qobject_cast<QDialog *>(w);
        if (d && d->isVisible() && d->isModal())
            return d;
    }
    return nullptr;
}

QAbstractButton *findButton(QDialog *dialog, const QString &which)
{
    for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>()) {
        if (auto *image = qobject_cast<UIImageButton *>(b)) {
            if (which == QLatin1String(kClose) && image->imagePath().contains(QLatin1String("close")))
                return b;
            continue;
        }
        if (b->text() == which)
            return b;
    }
    return nullptr;
}

int runAndPress(const std::function<int()> &run, const QString &which, const std::function<void(QDialog *)> &seen)
{
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QDialog *dialog = openDialog();
        if (!dialog)
            return;
        // Stopped before seen and the press, so a handler that spins the event loop cannot bring
        // this one back in and press twice.
        poll.stop();
        if (seen)
            seen(dialog);
        if (which == QLatin1String(kWindowClose)) {
            dialog->close();
            return;
        }
        QAbstractButton *button = findButton(dialog, which);
        if (button && button->isVisible())
            button->click();
        else
            dialog->done(-100); // the button is missing: a result no prompt gives
    });
    poll.start();
    return run();
}

} // namespace dialogtest
