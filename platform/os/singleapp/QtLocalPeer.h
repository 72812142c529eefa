#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One end of the single-instance channel. The first process to take the lock file
// listens on a per-user local socket; later processes are clients that send one
// message (a big-endian 32-bit byte count, then UTF-8) and wait for "ack".
class QtLocalPeer : public QObject
{
    Q_OBJECT
public:
    explicit QtLocalPeer(const QString &appId, QObject *parent = nullptr);
    ~QtLocalPeer() override;

    // Takes the lock (and starts listening) when nobody holds it; true when
    // another process holds it.
    bool isClient();
    // Blocks for at most about 2 * timeout + 250 ms; true only on "ack".
    bool sendMessage(const QString &message, int timeout);

    QString applicationId() const { return m_id; }
    QString socketPath() const { return m_socketPath; }
    QString lockFilePath() const { return m_lockPath; }

    // Limits of the receiving end, so that no client can hold it up or fill memory.
    static constexpr quint32 kMaxMessageBytes = 64 * 1024;
    static constexpr int kFirstBytesMs = 30000;
    static constexpr int kChunkMs = 2000;
    static constexpr int kWholeMessageMs = 30000;
    static constexpr int kMaxPendingConnections = 8;
    static constexpr int kAckMs = 1000;

signals:
    void messageReceived(const QString &message);

private:
    void acceptConnections();
    void dropOldestPending();

    QString m_id;
    QString m_socketPath;
    QString m_lockPath;
    int m_lockFd = -1;
    bool m_locked = false;
    QLocalServer *m_server = nullptr; // child of this
};
