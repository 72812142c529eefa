#pragma once

#include "TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

namespace testsupport {

// The TCP relay of tests/peers/rtmp_relay.py in front of an RTMP server: the test
// points a push at `port` and cuts, stalls or restores the link through commands.
class RtmpRelay
{
public:
    // target: host:port; blackhole: accept and swallow instead of forwarding.
    explicit RtmpRelay(const QString &target, bool blackhole = false)
    {
        QStringList args{sourceDir() + QStringLiteral("/tests/peers/rtmp_relay.py"), QStringLiteral("--target"),
                         target};
        if (blackhole)
            args << QStringLiteral("--blackhole");
        m_proc.start(QStringLiteral("python3"), args);
        m_proc.waitForReadyRead(10000);
        const auto m = QRegularExpression(QStringLiteral("port=(\\d+) control=(\\d+)"))
                           .match(QString::fromUtf8(m_proc.readLine()));
        port = m.captured(1).toInt();
        m_control = m.captured(2).toInt();
    }
    ~RtmpRelay()
    {
        m_proc.closeWriteChannel();
        m_proc.waitForFinished(3000);
        if (m_proc.state() != QProcess::NotRunning)
            m_proc.kill();
        m_proc.waitForFinished(3000);
    }
    RtmpRelay(const RtmpRelay &) = delete;
    RtmpRelay &operator=(const RtmpRelay &) = delete;

    // The host:port of the test's nginx-rtmp.
    static QString nginxTarget()
    {
        return QRegularExpression(QStringLiteral("rtmp://([^/]+)/")).match(rtmpUrl() + QStringLiteral("/")).captured(1);
    }

    // One command on a fresh control connection; the relay's one-line answer.
    QString command(const QString &cmd) const
    {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_control));
        if (!s.waitForConnected(3000))
            return {};
        s.write((cmd + QStringLiteral("\n")).toUtf8());
        s.waitForBytesWritten(3000);
        s.waitForReadyRead(3000);
        return QString::fromUtf8(s.readLine()).trimmed();
    }
    // Bytes forwarded so far.
    qint64 bytes() const
    {
        return QRegularExpression(QStringLiteral("bytes=(\\d+)")).match(command(QStringLiteral("stats"))).captured(1).toLongLong();
    }

    int port = 0;

private:
    mutable QProcess m_proc;
    int m_control = 0;
};

} // namespace testsupport
