#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>

class QtLocalPeer;

// A QApplication that knows whether another instance of itself runs for this user
// and can hand that instance a message.
class QtSingleApplication : public QApplication
{
    Q_OBJECT
public:
    QtSingleApplication(int &argc, char **argv);
    ~QtSingleApplication() override;

    // Makes the peer; call once, before sendMessage() or isRunning().
    void initialize(const QString &appId);

    bool isRunning();
    // false when this process is the first instance (nothing is sent)
    bool sendMessage(const QString &message, int timeout = 5000);
    QString id() const;

    void setActivationWindow(QWidget *window) { m_activationWindow = window; }
    QWidget *activationWindow() const { return m_activationWindow; }

    QtLocalPeer *peer() const { return m_peer; }

signals:
    void messageReceived(const QString &message);

private:
    QtLocalPeer *m_peer = nullptr; // child of this
    QPointer<QWidget> m_activationWindow;
};
