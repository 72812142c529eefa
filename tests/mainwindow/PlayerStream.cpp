/*
 * Publishes a synthetic picture and tone to the test's RTMP server through an ffmpeg child
 * process, and reads back lines from the player's log. start() launches ffmpeg and then watches
 * the server's recording grow; kill() ends the process, and the destructor calls it too. The log
 * helpers are independent of the stream: playerLogPath() registers the channel's file on its first
 * call, and playerLogLines() reads that same file.
 */
#include "PlayerStream.h"

#include "TestSupport.h"
#include "platform/utility/LogWrapper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

PlayerStream::PlayerStream(const QString &name, int width, int height)
    : m_name(name), m_url(testsupport::rtmpUrl() + QLatin1Char('/') + name), m_width(width),
      m_height(height)
{
}

PlayerStream::~PlayerStream() { kill(); }

bool PlayerStream::start()
{
    const QString size = QStringLiteral("%1x%2").arg(m_width).arg(m_height);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("ffmpeg"),
                    {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                     "testsrc2=size=" + size + ":rate=30", "-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=44100", "-c:v", "libx264", "-preset",
                     "veryfast", "-tune", "zerolatency", "-x264-params", "threads=2", "-g", "15",
                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", "-f", "flv", m_url});
    if (!m_process.waitForStarted(5000))
        return false;
    // A started process may still be connecting, so the growing recording is the proof of arrival.
    // A file that doesn't exist yet has size 0 and just keeps the wait going.
    const QString record =
        QDir(testsupport::env("QUILLON_RTMP_RECORD_DIR")).filePath(m_name + ".flv");
    return testsupport::waitFor([&] { return QFileInfo(record).size() > 20000; }, 15000);
}

void PlayerStream::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

QString playerLogPath()
{
    static const QString path = [] {
        const QString p = QDir(testsupport::scratchDir()).filePath("player.log");
        LogWrapper::Init({{"PlayerLog", p.toStdWString()}});
        return p;
    }();
    return path;
}

QStringList playerLogLines(const QString &text)
{
    // Flushed first so that buffered lines are in the file when it is read.
    LogWrapper::FlushLog("PlayerLog");
    QFile file(playerLogPath());
    QStringList out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QString s = QString::fromUtf8(line);
        if (s.contains(text))
            out << s;
    }
    return out;
}
