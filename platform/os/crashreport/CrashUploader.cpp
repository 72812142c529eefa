// The crash reporter's upload helper: started by the program when an upload endpoint
// is configured, it reads the report settings and, after a crash, the dump's name from
// its socket (descriptor 3), sends the dump with the attached log, and answers.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSocketNotifier>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace {

constexpr int kSocketFd = 3;
constexpr int kUploadTimeoutMs = 8000;
// The limit applies to what is buffered after a read, before lines are cut out, so complete lines
// still waiting count too. 262144 bytes pass; one more ends the helper.
constexpr int kMaxLineBytes = 256 * 1024;

// Runs entirely on the event loop's thread, so the fields need no lock. A CONFIG line has to come
// before the CRASH line that relies on it, because upload() takes the endpoint, folder and
// attachments from m_config. m_inFlight and m_closed together decide when the process may end.
class Uploader : public QObject
{
public:
    Uploader()
    {
        // Set explicitly so that no application-wide proxy applies; a CONFIG line naming a proxy
        // replaces this.
        m_network.setProxy(QNetworkProxy::NoProxy);
        m_notifier = new QSocketNotifier(kSocketFd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &Uploader::onReadable);
    }

private:
    // Takes at most 4096 bytes per notification. Whatever is left keeps the descriptor readable
    // and raises the notifier again, and a line cut in two waits in m_buffer for its newline.
    void onReadable()
    {
        char buffer[4096];
        const ssize_t n = ::read(kSocketFd, buffer, sizeof buffer);
        // At end of stream the descriptor stays readable, so an enabled notifier would fire
        // without pause.
        if (n <= 0) {
            // The program ended (or closed the reporter); an upload in flight may finish.
            m_notifier->setEnabled(false);
            m_closed = true;
            // With an upload still running, the handler of the last finished reply quits instead.
            if (m_inFlight == 0)
                QCoreApplication::quit();
            return;
        }
        m_buffer.append(buffer, int(n));
        if (m_buffer.size() > kMaxLineBytes) {
            QCoreApplication::quit();
            return;
        }
        int newline;
        // One read can bring several lines: "CONFIG {}\nCRASH a\n" gives two calls of handle(), in
        // the order they were sent.
        while ((newline = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(newline);
            m_buffer.remove(0, newline + 1);
            handle(line);
        }
    }

    void handle(const QByteArray &line)
    {
        if (line.startsWith("CONFIG ")) {
            // The prefix is 7 characters long, so mid(7) starts at the JSON. Text that doesn't
            // parse leaves an empty object, whose missing endpoint makes upload() answer "DONE 0".
            m_config = QJsonDocument::fromJson(line.mid(7)).object();
            if (!m_config.value(QStringLiteral("proxy")).toString().isEmpty())
                m_network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
                    QUrl(m_config.value(QStringLiteral("proxy")).toString()).host(),
                    quint16(QUrl(m_config.value(QStringLiteral("proxy")).toString()).port(8080))));
        } else if (line.startsWith("CRASH ")) {
            upload(QString::fromUtf8(line.mid(6)));
        }
    }

    void upload(const QString &dumpName)
    {
        const QUrl endpoint(m_config.value(QStringLiteral("dsn")).toString());
        // Only a plain name inside the database folder is sent, never another file.
        if (!endpoint.isValid() || dumpName.contains(QLatin1Char('/')) || dumpName.startsWith('.')) {
            // Refusals are answered as well, so the other side gets a line to read. 0 is no HTTP
            // status and can't be mistaken for a server's reply.
            answer("DONE 0\n");
            return;
        }
        const QString database = m_config.value(QStringLiteral("database")).toString();
        auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);

        QJsonObject event;
        event.insert(QStringLiteral("event_id"), m_config.value(QStringLiteral("eventId")));
        event.insert(QStringLiteral("release"), m_config.value(QStringLiteral("release")));
        event.insert(QStringLiteral("environment"), m_config.value(QStringLiteral("environment")));
        event.insert(QStringLiteral("transaction"), m_config.value(QStringLiteral("transaction")));
        event.insert(QStringLiteral("level"), m_config.value(QStringLiteral("level")));
        event.insert(QStringLiteral("user"), m_config.value(QStringLiteral("user")));
        event.insert(QStringLiteral("platform"), QStringLiteral("native"));
        QHttpPart eventPart;
        eventPart.setHeader(QNetworkRequest::ContentDispositionHeader,
                            QStringLiteral("form-data; name=\"sentry\""));
        eventPart.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        eventPart.setBody(QJsonDocument(event).toJson(QJsonDocument::Compact));
        multi->append(eventPart);

        // A dump that can't be opened is left out by addFile(); the event part is still posted.
        addFile(multi, QStringLiteral("upload_file_minidump"), database + QLatin1Char('/') + dumpName);
        for (const QJsonValue &path : m_config.value(QStringLiteral("attachments")).toArray())
            addFile(multi, QStringLiteral("attachment"), path.toString());

        QNetworkRequest request(endpoint);
        // Aborts when no bytes move for this long. The reply then still emits finished, so the
        // in-flight count goes down as usual.
        request.setTransferTimeout(kUploadTimeoutMs);
        QNetworkReply *reply = m_network.post(request, multi);
        // The parts and their open files are read while the request is being sent, so they must
        // live as long as the reply and are deleted with it.
        multi->setParent(reply);
        ++m_inFlight;
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            // Without any HTTP response the attribute is empty and toInt() gives 0, so a network
            // failure also reads "DONE 0".
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            reply->deleteLater();
            answer(QByteArray("DONE ") + QByteArray::number(status) + "\n");
            if (--m_inFlight == 0 && m_closed)
                QCoreApplication::quit();
        });
    }

    // The file becomes a child of multi because the part keeps just a pointer to the device and
    // reads it during sending.
    void addFile(QHttpMultiPart *multi, const QString &name, const QString &path)
    {
        auto *file = new QFile(path, multi);
        if (!file->open(QIODevice::ReadOnly)) {
            delete file;
            return;
        }
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"")
                           .arg(name, QFileInfo(path).fileName()));
        part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        part.setBodyDevice(file);
        multi->append(part);
    }

    void answer(const QByteArray &text)
    {
        // After end of stream nothing is written. The result of the write is ignored, so a failed
        // answer doesn't stop an upload.
        if (!m_closed)
            (void)!::write(kSocketFd, text.constData(), size_t(text.size()));
    }

    QNetworkAccessManager m_network;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_buffer;
    QJsonObject m_config;
    // Raised after post() and lowered in the finished handler; 0 together with m_closed ends the
    // process.
    int m_inFlight = 0;
    bool m_closed = false;
};

} // namespace

int main(int argc, char **argv)
{
    // A crashed program's own handlers must not run here.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(sig, SIG_DFL);
    // Writing to a socket whose other end has gone would otherwise kill the helper in the middle
    // of an upload.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    // Made after the application, since the socket notifier needs its event dispatcher, and
    // destroyed before it.
    Uploader uploader;
    return app.exec();
}
