// The single-instance behaviour in a real process: start it twice and watch the first.
#include "app/SingleInstanceGuard.h"
#include "platform/os/singleapp/QtSingleApplication.h"

#include <QCloseEvent>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

// Flushes after each line, since stdout to a pipe is block buffered and a watcher would otherwise
// see the text only at exit.
void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Stands for the main window whose closing takes the sources down.
class ProbeWindow : public QWidget
{
public:
    QObject *source = new QObject; // deleted when the window closes

protected:
    // The source goes first, while the window still exists, and nulling the pointer makes a second
    // close delete nothing. The quit is queued through a zero timer, so this handler returns
    // before the loops are told to end.
    void closeEvent(QCloseEvent *event) override
    {
        delete source;
        source = nullptr;
        say(QStringLiteral("SOURCE DELETED"));
        event->accept();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QtSingleApplication app(argc, argv);
    app.initialize(QStringLiteral("ZyOrvenna"));
    SingleInstanceGuard guard(app);
    // A non-zero result ends the process here with that value as exit code, before a window or
    // READY appears.
    const int rc = guard.ensureSingleInstance();
    if (rc != 0) {
        say(QStringLiteral("EXIT %1").arg(rc));
        return rc;
    }
    const QStringList args = app.arguments();
    // Line breaks inside a message are printed as a backslash and an n, so one message stays one
    // output line. The copy is needed because replace() changes the string it works on.
    QObject::connect(&app, &QtSingleApplication::messageReceived, [](const QString &message) {
        QString shown = message;
        say(QStringLiteral("MESSAGE ") + shown.replace(QLatin1Char('\n'), QLatin1String("\\n")));
    });

    ProbeWindow *window = nullptr;
    if (args.contains(QStringLiteral("--window")) || args.contains(QStringLiteral("--modal"))) {
        window = new ProbeWindow;
        window->resize(320, 200);
        window->show();
        guard.setMainWindow(window);
    }
    if (args.contains(QStringLiteral("--modal"))) {
        // The timer fires only once app.exec() runs, so READY is printed before DIALOG OPEN.
        QTimer::singleShot(0, window, [window] {
            QDialog dialog(window);
            dialog.setModal(true);
            // QPointer turns null when the object is deleted, which makes the test after exec()
            // valid even if the window closed meanwhile.
            QPointer<QObject> source = window->source;
            say(QStringLiteral("DIALOG OPEN"));
            dialog.exec();
            // A dialog works on the sources right after its loop ends.
            say(QStringLiteral("DIALOG RETURNED source=%1").arg(source ? "alive" : "gone"));
        });
    }
    say(QStringLiteral("READY"));
    const int code = app.exec();
    guard.releaseSingleInstance();
    say(QStringLiteral("EXIT %1 forceQuit=%2").arg(code).arg(int(guard.forceQuit())));
    delete window;
    return code;
}
