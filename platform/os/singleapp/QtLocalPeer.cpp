#include "platform/os/singleapp/QtLocalPeer.h"

#include "platform/utility/Util.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char kAck[] = "ack";

QString runtimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QFile::decodeName(runtime)).exists())
        return QFile::decodeName(runtime);
    return Util::getTempPath(); // private to this user as well
}

// Reads one message from one client without ever blocking the event loop. Every
// wait is a timer: a client that stalls, or announces more than the limit, is
// dropped and the peer goes on serving others.
class PeerReader : public QObject
{
    // Needed for findChildren<PeerReader *>: without its own meta-object every child of
    // the peer, the server included, would pass for a reader.
    Q_OBJECT
public:
    PeerReader(QLocalSocket *socket, QtLocalPeer *peer)
        : QObject(peer), m_socket(socket), m_peer(peer)
    {
        socket->setParent(this);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &PeerReader::onTimeout);
        connect(socket, &QLocalSocket::readyRead, this, &PeerReader::onReadyRead);
        connect(socket, &QLocalSocket::disconnected, this, &PeerReader::onDisconnected);
        m_since.start();
        m_timer.start(QtLocalPeer::kFirstBytesMs);
        onReadyRead(); // bytes may have come with the connection
    }

    bool answered() const { return m_answered; }
    // Dropped or finished, only waiting for its deleteLater
    bool done() const { return m_done; }

    void drop(const char *why)
    {
        if (m_done)
            return;
        m_done = true;
        qWarning("QtLocalPeer: Message reception failed %s", why);
        m_socket->abort();
        deleteLater();
    }

private:
    void onReadyRead()
    {
        if (m_done || m_answered)
            return;
        m_buffer += m_socket->readAll();
        if (!m_haveLength) {
            if (m_buffer.size() < 4) {
                restartChunkTimer();
                return;
            }
            m_expected = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(m_buffer.constData()));
            m_buffer.remove(0, 4);
            m_haveLength = true;
            if (m_expected > QtLocalPeer::kMaxMessageBytes) {
                drop("message too long");
                return;
            }
        }
        if (quint32(m_buffer.size()) > m_expected) {
            drop("more bytes than announced");
            return;
        }
        if (quint32(m_buffer.size()) < m_expected) {
            restartChunkTimer();
            return;
        }
        answer();
    }

    void restartChunkTimer()
    {
        if (m_buffer.isEmpty() && !m_haveLength)
            return; // still waiting for the first bytes
        const int left = QtLocalPeer::kWholeMessageMs - int(m_since.elapsed());
        if (left <= 0) {
            drop("timed out");
            return;
        }
        m_timer.start(qMin(QtLocalPeer::kChunkMs, left));
    }

    void answer()
    {
        m_answered = true;
        m_message = QString::fromUtf8(m_buffer);
        m_buffer.clear();
        m_socket->write(kAck, 3);
        m_socket->flush();
        // The sender reads the answer and hangs up; its message goes out then, or
        // once the waits for the write and the hang-up have passed.
        m_timer.start(2 * QtLocalPeer::kAckMs);
        if (m_socket->state() != QLocalSocket::ConnectedState)
            finish();
    }

    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        m_timer.stop();
        m_socket->disconnect(this);
        m_socket->abort();
        const QString message = m_message;
        QPointer<QtLocalPeer> peer = m_peer;
        deleteLater();
        if (peer)
            emit peer->messageReceived(message);
    }

    void onDisconnected()
    {
        if (m_answered) {
            finish();
            return;
        }
        if (m_done)
            return;
        m_done = true;
        qWarning("QtLocalPeer: Peer disconnected");
        deleteLater();
    }

    void onTimeout()
    {
        if (m_answered)
            finish();
        else
            drop("timed out");
    }

    QLocalSocket *m_socket;
    QtLocalPeer *m_peer;
    QTimer m_timer;
    QElapsedTimer m_since;
    QByteArray m_buffer;
    quint32 m_expected = 0;
    bool m_haveLength = false;
    bool m_answered = false;
    bool m_done = false;
    QString m_message;
};

} // namespace

QtLocalPeer::QtLocalPeer(const QString &appId, QObject *parent)
    : QObject(parent), m_id(appId)
{
    // The socket name is the application id itself; the runtime folder makes it
    // this user's own.
    m_socketPath = runtimeFolder() + QLatin1Char('/') + m_id;

    const QString configs = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                            + QStringLiteral("/ZyOrvenna/Configs");
    QDir().mkpath(configs);
    m_lockPath = configs + QDir::separator() + m_id + QStringLiteral(".lock");
    m_lockFd = ::open(QFile::encodeName(m_lockPath).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    qInfo("create lock file %s returns %d", m_lockPath.toUtf8().constData(), int(m_lockFd >= 0));
}

QtLocalPeer::~QtLocalPeer()
{
    if (m_server) {
        m_server->close();
        QLocalServer::removeServer(m_socketPath);
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the lock with the descriptor
}

bool QtLocalPeer::isClient()
{
    if (m_locked)
        return false;
    if (m_lockFd < 0)
        return true; // no lock file: behave as a second start, never as a second server
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0)
        return true;
    m_locked = true;

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock: a socket file left there belongs to an instance that died.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server->listen(m_socketPath)) {
        qWarning("QtSingleCoreApplication: listen on local socket failed, %s",
                 m_server->errorString().toUtf8().constData());
    }
    connect(m_server, &QLocalServer::newConnection, this, &QtLocalPeer::acceptConnections);
    return false;
}

void QtLocalPeer::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        int live = 0;
        for (PeerReader *reader : findChildren<PeerReader *>(QString(), Qt::FindDirectChildrenOnly))
            live += reader->done() ? 0 : 1;
        if (live >= kMaxPendingConnections)
            dropOldestPending();
        new PeerReader(socket, this);
    }
}

void QtLocalPeer::dropOldestPending()
{
    // Children keep their creation order: the first unanswered one is the oldest.
    for (PeerReader *reader : findChildren<PeerReader *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!reader->answered() && !reader->done()) {
            reader->drop("too many connections");
            reader->setParent(nullptr); // out of the count now; deleteLater is queued
            return;
        }
    }
}

bool QtLocalPeer::sendMessage(const QString &message, int timeout)
{
    if (!isClient())
        return false;

    QLocalSocket socket;
    bool connected = false;
    for (int attempt = 0; attempt < 2 && !connected; ++attempt) {
        socket.connectToServer(m_socketPath);
        connected = socket.waitForConnected(timeout / 2);
        if (!connected && attempt == 0)
            QThread::msleep(250);
    }
    if (!connected)
        return false;

    const QByteArray bytes = message.toUtf8();
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(quint32(bytes.size()), reinterpret_cast<uchar *>(frame.data()));
    frame += bytes;
    socket.write(frame);
    if (!socket.waitForBytesWritten(timeout))
        return false;

    QByteArray reply;
    QElapsedTimer waited;
    waited.start();
    while (reply.size() < 3) {
        const int left = timeout - int(waited.elapsed());
        if (left <= 0 || !socket.waitForReadyRead(left))
            break;
        reply += socket.readAll();
    }
    socket.disconnectFromServer();
    return reply.startsWith(kAck);
}

#include "QtLocalPeer.moc"
