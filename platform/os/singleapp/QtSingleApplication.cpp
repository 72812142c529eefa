/*
 * Thin front for QtLocalPeer: initialize() creates the peer and passes its messages on, and until
 * then the queries answer false or an empty id.
 */
#include "platform/os/singleapp/QtSingleApplication.h"

#include "platform/os/singleapp/QtLocalPeer.h"

QtSingleApplication::QtSingleApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

QtSingleApplication::~QtSingleApplication() = default;

void QtSingleApplication::initialize(const QString &appId)
{
    if (m_peer) {
        qCritical("FATAL [SingleApp] peer initialised twice");
        return;
    }
    m_peer = new QtLocalPeer(appId, this);
    connect(m_peer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::messageReceived);
}

bool QtSingleApplication::isRunning()
{
    // Not a mere query: when no other process holds the lock, this takes it and starts listening.
    return m_peer && m_peer->isClient();
}

bool QtSingleApplication::sendMessage(const QString &message, int timeout)
{
    return m_peer && m_peer->sendMessage(message, timeout);
}

QString QtSingleApplication::id() const
{
    return m_peer ? m_peer->applicationId() : QString();
}
