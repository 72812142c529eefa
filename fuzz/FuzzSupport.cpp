/*
 * Sets up a process that a fuzz target can run in, and answers its network requests from inside
 * that process. init() comes first: it fills the folder that scratch() returns and creates the
 * application object whose event loop the sockets need. A ReplyServer is then listening as soon as
 * it is built, and its base() goes to pointServicesAt(), which rewrites the developer settings.
 * After that, requests and replies move only while the event loop runs, which is what runUntil()
 * is for. Input stands apart from this and only walks a position over the caller's bytes.
 */
#include "FuzzSupport.h"

#include "config/DevConfig.h"
#include "platform/utility/Util.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdlib>

namespace fuzz {

namespace {

QString g_scratch;

// Non-fatal messages fall through unprinted; a fatal one is printed before the abort, so the
// reason stands next to the crash.
void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        fprintf(stderr, "qFatal: %s\n", qUtf8Printable(message));
        abort();
    }
}

} // namespace

void init(int *argc, char ***argv, App app)
{
    // The folder outlives every input and goes with the process: kept, not removed.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/quillon-fuzz-XXXXXX"));
    dir.setAutoRemove(false);
    g_scratch = dir.path();
    // With no session bus to be found, libdbus forks a helper to look for one; under the
    // sanitizers that child can hang on an allocator lock another thread held at the fork,
    // and the target then waits on it for ever. The bus the run was given is kept (the
    // runtime folder is replaced below); with none, an address nobody listens on.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString bus = !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"))
                                ? runtime + QStringLiteral("/bus")
                                : g_scratch + QStringLiteral("/no-session-bus");
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArrayLiteral("unix:path=") + QFile::encodeName(bus));
    }
    // HOME becomes <scratch>/home, XDG_CONFIG_HOME becomes <scratch>/xdg_config_home, and so on.
    // This has to follow the bus lookup above, which still needs the run's own XDG_RUNTIME_DIR.
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = g_scratch + QLatin1Char('/') + QString::fromLatin1(name).toLower();
        QDir().mkpath(path);
        // Owner-only access is what the XDG rules demand of the runtime folder; the others simply
        // get the same.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(name, path.toLocal8Bit());
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet);
    // Created after the environment is set, because Qt picks its platform plugin while the GUI
    // application object is constructed. The object is not deleted and lives as long as the
    // process.
    switch (app) {
    case App::Core: new QCoreApplication(*argc, *argv); break;
    case App::Gui: new QGuiApplication(*argc, *argv); break;
    case App::Widgets: new QApplication(*argc, *argv); break;
    }
    Util::initPaths(QStringLiteral("ZyOrvenna"));
}

QString scratch()
{
    return g_scratch;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    // Creates missing parent folders, so callers can name a path in a folder that does not exist
    // yet. Truncating matters when inputs reuse a path: a short text must not keep the tail of a
    // longer one.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(data) == data.size();
}

uint8_t Input::byte()
{
    return m_pos < m_size ? m_data[m_pos++] : 0;
}

int Input::number(int min, int max)
{
    // Takes two bytes even for a small range, so the position moves the same way whatever the
    // bounds. With v = 1000 and [1, 640], 1000 % 640 = 360 gives 361. An exhausted input gives v =
    // 0, hence min. max must not be below min, or the divisor could become 0.
    const unsigned v = unsigned(byte()) << 8 | byte();
    return min + int(v % unsigned(max - min + 1));
}

QByteArray Input::piece()
{
    // The separator is consumed but not returned, so two in a row yield an empty piece: "ab", 0,
    // 0, "c" reads as "ab", "", "c".
    const size_t start = m_pos;
    while (m_pos < m_size && m_data[m_pos] != 0)
        ++m_pos;
    const QByteArray out(reinterpret_cast<const char *>(m_data + start), int(m_pos - start));
    if (m_pos < m_size)
        ++m_pos; // the separator
    return out;
}

QByteArray Input::rest()
{
    // Zero bytes are kept here, unlike in piece(). The position moves to the end, so later reads
    // find nothing.
    const size_t start = m_pos;
    m_pos = m_size;
    return QByteArray(reinterpret_cast<const char *>(m_data + start), int(m_size - start));
}

bool runUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    // done() is tested before the clock, so a condition that already holds succeeds even with a
    // limit of 0. done() runs again on each turn and should be cheap.
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

ReplyServer::ReplyServer()
{
    m_server = new QTcpServer(this);
    // Port 0 lets the system choose a free port, so several fuzz processes can run side by side;
    // base() reads the chosen one back.
    m_server->listen(QHostAddress::LocalHost, 0);
    QObject::connect(m_server, &QTcpServer::newConnection, this, [this] { onConnection(); });
}

QString ReplyServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
}

void ReplyServer::clear()
{
    m_replies.clear();
    m_answered = 0;
}

void ReplyServer::setReply(const QString &pathPrefix, const QByteArray &body)
{
    m_replies.insert(pathPrefix, body);
}

void ReplyServer::onConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // The entry goes before the socket does, so a later socket at the same address cannot
            // inherit leftover bytes.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void ReplyServer::onData(QTcpSocket *socket)
{
    // TCP may split a request or join several, so bytes gather per socket and the loop answers
    // each complete request, leaving an unfinished one for the next readyRead.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const int headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QByteArray head = buffer.left(headEnd);
        qint64 length = 0;
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line ending the head: a head of 60 bytes with a content length of 10
        // needs 74 bytes before it is answered.
        if (buffer.size() < headEnd + 4 + length)
            return;
        const QByteArray requestLine = head.left(head.indexOf("\r\n"));
        const QString path = QString::fromLatin1(requestLine.split(' ').value(1));
        buffer.remove(0, int(headEnd + 4 + length));
        QByteArray body = "{}";
        // Starts below 0 so that even an empty prefix can match. With "/a" and "/a/b" set,
        // "/a/b?x=1" takes the reply of "/a/b", as 4 beats 2.
        int matched = -1;
        for (auto it = m_replies.constBegin(); it != m_replies.constEnd(); ++it) {
            if (path.startsWith(it.key()) && it.key().size() > matched) {
                matched = it.key().size();
                body = it.value();
            }
        }
        const QByteArray type = body.startsWith('<') ? "text/html" : "application/json";
        QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "; charset=utf-8\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        socket->write(reply);
        ++m_answered;
    }
}

void pointServicesAt(const QString &base)
{
    QFile in(QStringLiteral(QUILLON_SOURCE_DIR "/tests/peers/studio-devconfig.ini"));
    if (!in.open(QIODevice::ReadOnly))
        abort();
    QByteArray text = in.readAll();
    // Only the copy in memory is filled in; the template stays as it is for the next run.
    text.replace("@STANDIN@", base.toUtf8());
    text.replace("@RTMP@", "rtmp://127.0.0.1:1/live");
    writeFile(DevConfig::filePath(), text);
    DevConfig::instance()->sync();
}

} // namespace fuzz
