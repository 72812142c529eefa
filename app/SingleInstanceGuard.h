#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>


class QtSingleApplication;

// The application's single-instance hooks: a second start hands its arguments to
// the running instance and ends; the running instance raises its main window, or
// closes when the first argument is "/ForceQuit". Owned by the application.
class SingleInstanceGuard : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstanceGuard(QtSingleApplication &app, QObject *parent = nullptr);
    ~SingleInstanceGuard() override;

    // 0: this is the only instance, go on; 1: end with this exit code.
    int ensureSingleInstance();
    void onSecondaryMessage(const QString &message);

    // After the event loop, before a restart is started.
    void releaseSingleInstance();
    quint64 singleInstanceHandle() const { return m_handle; }

    // The main window once it exists; null during sign-in.
    void setMainWindow(QWidget *window) { m_mainWindow = window; }
    bool forceQuit() const { return m_forceQuit; }

    // "/Secondary" followed by the arguments after the program name, joined by "\n".
    static QString buildSecondaryMessage(const QStringList &arguments);

signals:
    // Emitted (directly) before the main window is closed or the loop quits.
    void forceQuitRequested();

private:
    void closeWhenUnwound();
    void raiseMainWindow();

    QtSingleApplication &m_app;
    QPointer<QWidget> m_mainWindow;
    quint64 m_handle = 0;
    bool m_forceQuit = false;
    bool m_closeScheduled = false;
    bool m_loggedWait = false;
};
