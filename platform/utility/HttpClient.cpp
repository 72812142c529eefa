#include "platform/utility/HttpClient.h"

#include "platform/utility/Util.h"

#include <QCoreApplication>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTextCodec>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>
#include <QUrl>

#include <mutex>
#include <new>
#include <unordered_set>

namespace {

struct Shared {
    QMutex mutex;
    QString userAgent;
    QList<QPair<QString, QString>> urlMaps;
    QHash<QString, QHash<QString, QString>> cookies; // domain as given -> table
};

Shared &shared()
{
    static Shared s;
    return s;
}

// Addresses handed out by HttpClient::operator new and not yet claimed by a constructor.
std::mutex g_heapMutex;
std::unordered_set<void *> &heapAddresses()
{
    static std::unordered_set<void *> set;
    return set;
}

// The calling thread's manager. The GUI thread's one is a child of the application
// (the thread's storage is not torn down at process exit); a worker's one is deleted
// when its thread ends, after its pending requests were cancelled.
struct ManagerSlot {
    QPointer<QNetworkAccessManager> manager;
    bool owned = false;
    ~ManagerSlot()
    {
        if (!owned || !manager)
            return;
        for (QNetworkReply *reply : manager->findChildren<QNetworkReply *>())
            reply->abort(); // their completions run now, with OperationCanceledError
        delete manager.data();
    }
};

QThreadStorage<ManagerSlot *> g_managers;

bool domainMatches(const QString &host, const QString &domain)
{
    if (domain.startsWith(QLatin1Char('.'))) {
        const QString bare = domain.mid(1);
        return host.compare(bare, Qt::CaseInsensitive) == 0
            || host.endsWith(domain, Qt::CaseInsensitive);
    }
    return host.compare(domain, Qt::CaseInsensitive) == 0;
}

QString mapUrl(const QString &url)
{
    Shared &s = shared();
    QMutexLocker lock(&s.mutex);
    int best = -1;
    for (int i = 0; i < s.urlMaps.size(); ++i) {
        const QString &from = s.urlMaps[i].first;
        if (url.startsWith(from) && (best < 0 || from.size() > s.urlMaps[best].first.size()))
            best = i;
    }
    if (best < 0)
        return url;
    return s.urlMaps[best].second + url.mid(s.urlMaps[best].first.size());
}

QByteArray jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object:
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    case QJsonValue::Array:
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    case QJsonValue::String:
        return value.toString().toUtf8();
    default: {
        // A bare number, bool or null: the one element of a one-element array.
        QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return text.mid(1, text.size() - 2);
    }
    }
}

QByteArray dispositionValue(const QString &text)
{
    // Quotes and line breaks would end the quoted value early.
    QByteArray out = text.toUtf8();
    out.replace('"', "%22");
    out.replace('\r', "%0D");
    out.replace('\n', "%0A");
    return out;
}

bool isTransportLevel(QNetworkReply::NetworkError error)
{
    // Below 200: connection, TLS and proxy failures; 399: no readable HTTP answer.
    return int(error) < 200 || error == QNetworkReply::ProtocolFailure;
}

} // namespace

// The running side of one request; it outlives a client that hands it over and is
// cancelled by a client made with new that is deleted while it runs.
class HttpRequestJob : public QObject
{
public:
    enum class Kind { Text, Head, Download };

    HttpRequestJob(Kind kind, QObject *parent) : QObject(parent), m_kind(kind)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { onTimeout(); });
    }

    void start(QNetworkReply *reply, int timeoutMs, const QString &logUrl)
    {
        m_reply = reply;
        m_timeoutMs = timeoutMs;
        m_logUrl = logUrl;
        QObject::connect(reply, &QNetworkReply::finished, this, [this] { finish(); });
        if (m_kind == Kind::Download) {
            QObject::connect(reply, &QNetworkReply::readyRead, this, [this] { onReadyRead(); });
            QObject::connect(reply, &QNetworkReply::downloadProgress, this,
                             [this](qint64 received, qint64 total) {
                                 if (!m_done && progress)
                                     progress(received, total);
                             });
        }
        m_timer.start(timeoutMs);
    }

    // A failure found before anything was sent; reported from the event loop, so the
    // caller's completion never runs inside get() or post().
    void failLater(HttpClient::Error error)
    {
        m_preError = error;
        QTimer::singleShot(0, this, [this] { finish(); });
    }

    // The owning client went away: no completion, no further chunk.
    void cancelSilently()
    {
        if (m_done)
            return;
        m_done = true;
        m_timer.stop();
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
            m_reply->deleteLater();
        }
        deleteLater();
    }

    QByteArray charset;
    HttpClient::Completion completion;
    HttpClient::HeadDone headDone;
    HttpClient::Progress progress;
    HttpClient::DataChunk data;
    HttpClient::DownloadDone downloadDone;

private:
    void onTimeout()
    {
        if (m_done || !m_reply)
            return;
        qWarning("[HttpClient] timeout ms=%d url=%s", m_timeoutMs, qUtf8Printable(m_logUrl));
        m_timedOut = true;
        m_reply->abort(); // finished() follows at once and ends the job
    }

    void onReadyRead()
    {
        if (m_done || !m_reply)
            return;
        m_timer.start(m_timeoutMs); // a download's time-out counts from the last data
        const QByteArray chunk = m_reply->readAll();
        if (!chunk.isEmpty() && data)
            data(chunk);
    }

    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        m_timer.stop();

        HttpClient::Error error = m_preError;
        int status = 0;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        if (m_reply) {
            m_reply->disconnect(this);
            status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QNetworkReply::NetworkError qtError = m_reply->error();
            if (m_timedOut)
                error = HttpClient::TimeoutError;
            else if (qtError == QNetworkReply::NoError)
                error = HttpClient::NoError;
            else if (status > 0 && !isTransportLevel(qtError))
                error = HttpClient::NoError; // an HTTP answer: its status tells
            else
                error = HttpClient::Error(int(qtError));
            if (error != HttpClient::NoError && !m_timedOut)
                qWarning("[HttpClient] failed error=%d status=%d url=%s", int(error), status,
                         qUtf8Printable(m_logUrl));
            if (m_reply->isOpen())
                body = m_reply->readAll();
            headers = m_reply->rawHeaderPairs();
            m_reply->deleteLater();
        }
        deleteLater();

        // Last statements: the callee may delete the client that made this job.
        switch (m_kind) {
        case Kind::Text: {
            HttpClient::Completion done = std::move(completion);
            QTextCodec *codec = QTextCodec::codecForName(charset.isEmpty() ? "UTF-8" : charset);
            const QString text = codec ? codec->toUnicode(body) : QString::fromUtf8(body);
            if (done)
                done(error, status, text);
            break;
        }
        case Kind::Head: {
            HttpClient::HeadDone done = std::move(headDone);
            if (done)
                done(error, status, headers);
            break;
        }
        case Kind::Download: {
            HttpClient::DataChunk chunk = std::move(data);
            HttpClient::DownloadDone done = std::move(downloadDone);
            if (!body.isEmpty() && chunk)
                chunk(body);
            if (done)
                done(error, status);
            break;
        }
        }
    }

    Kind m_kind;
    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
    int m_timeoutMs = HttpClient::kDefaultTimeoutMs;
    QString m_logUrl;
    HttpClient::Error m_preError = HttpClient::NoError;
    bool m_timedOut = false;
    bool m_done = false;
};

void HttpClient::setUserAgent(const QString &userAgent)
{
    Shared &s = shared();
    QMutexLocker lock(&s.mutex);
    s.userAgent = userAgent;
}

void HttpClient::setUseSystemProxy(bool use)
{
    QNetworkProxyFactory::setUseSystemConfiguration(use);
    qInfo("[HttpClient] systemProxy=%d", int(use));
}

void HttpClient::initManagerForThread()
{
    getManagerForThread();
}

QNetworkAccessManager *HttpClient::getManagerForThread()
{
    if (!g_managers.hasLocalData())
        g_managers.setLocalData(new ManagerSlot);
    ManagerSlot *slot = g_managers.localData();
    if (!slot->manager) {
        QCoreApplication *app = QCoreApplication::instance();
        const bool appThread = app && app->thread() == QThread::currentThread();
        slot->manager = new QNetworkAccessManager(appThread ? app : nullptr);
        slot->owned = !appThread;
        slot->manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return slot->manager;
}

void HttpClient::addUrlMap(const QString &from, const QString &to)
{
    if (from.isEmpty())
        return;
    Shared &s = shared();
    QMutexLocker lock(&s.mutex);
    for (auto &map : s.urlMaps) {
        if (map.first == from) {
            map.second = to;
            return;
        }
    }
    s.urlMaps.append({from, to});
}

void HttpClient::setDefaultCookies(const QString &domain, const QHash<QString, QString> &cookies)
{
    Shared &s = shared();
    QMutexLocker lock(&s.mutex);
    if (cookies.isEmpty())
        s.cookies.remove(domain);
    else
        s.cookies.insert(domain, cookies);
}

void *HttpClient::operator new(std::size_t size)
{
    void *p = ::operator new(size);
    std::lock_guard<std::mutex> lock(g_heapMutex);
    heapAddresses().insert(p);
    return p;
}

void HttpClient::operator delete(void *p) noexcept
{
    {
        std::lock_guard<std::mutex> lock(g_heapMutex);
        heapAddresses().erase(p);
    }
    ::operator delete(p);
}

HttpClient::HttpClient(const QString &url) : m_url(url)
{
    std::lock_guard<std::mutex> lock(g_heapMutex);
    m_onHeap = heapAddresses().erase(this) > 0;
}

HttpClient::~HttpClient()
{
    if (!m_onHeap)
        return;
    for (const QPointer<HttpRequestJob> &job : m_jobs)
        if (job)
            job->cancelSilently();
}

HttpClient &HttpClient::addQueryParam(const QString &key, const QString &value)
{
    m_query.append({key, value});
    return *this;
}

HttpClient &HttpClient::addHeader(const QString &name, const QString &value)
{
    m_headers.append({name, value});
    return *this;
}

HttpClient &HttpClient::setFormParam(const QString &body)
{
    m_body = Body::Form;
    m_payload = body.toUtf8();
    return *this;
}

HttpClient &HttpClient::setJsonParam(const QJsonValue &value)
{
    m_body = Body::Json;
    m_payload = jsonText(value);
    return *this;
}

HttpClient &HttpClient::addTextPart(const QString &name, const QString &value)
{
    m_body = Body::Multipart;
    Part part;
    part.name = name;
    part.value = value;
    m_parts.append(part);
    return *this;
}

HttpClient &HttpClient::addFilePart(const QString &contentType, const QString &filePath,
                                    const QString &fieldName, const QString &fileName)
{
    m_body = Body::Multipart;
    Part part;
    part.file = true;
    part.name = fieldName;
    part.contentType = contentType;
    part.filePath = filePath;
    part.fileName = fileName;
    m_parts.append(part);
    return *this;
}

HttpClient &HttpClient::setTimeout(int ms)
{
    m_timeoutMs = ms > 0 ? ms : kDefaultTimeoutMs;
    return *this;
}

HttpClient &HttpClient::disableUrlMap()
{
    m_useUrlMap = false;
    return *this;
}

QString HttpClient::effectiveUrl() const
{
    QUrl url(m_useUrlMap ? mapUrl(m_url) : m_url, QUrl::TolerantMode);
    if (m_query.isEmpty())
        return url.toString(QUrl::FullyEncoded);
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const auto &item : m_query) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(item.first) + '=' + QUrl::toPercentEncoding(item.second);
    }
    url.setQuery(QString::fromLatin1(query), QUrl::TolerantMode);
    return url.toString(QUrl::FullyEncoded);
}

void HttpClient::get(Completion completion, const char *charset)
{
    auto *job = new HttpRequestJob(HttpRequestJob::Kind::Text, getManagerForThread());
    job->completion = std::move(completion);
    job->charset = charset;
    send("GET", job);
}

void HttpClient::post(Completion completion, const char *charset)
{
    auto *job = new HttpRequestJob(HttpRequestJob::Kind::Text, getManagerForThread());
    job->completion = std::move(completion);
    job->charset = charset;
    send("POST", job);
}

void HttpClient::head(HeadDone done)
{
    auto *job = new HttpRequestJob(HttpRequestJob::Kind::Head, getManagerForThread());
    job->headDone = std::move(done);
    send("HEAD", job);
}

void HttpClient::download(Progress progress, DataChunk data, DownloadDone done)
{
    auto *job = new HttpRequestJob(HttpRequestJob::Kind::Download, getManagerForThread());
    job->progress = std::move(progress);
    job->data = std::move(data);
    job->downloadDone = std::move(done);
    send("GET", job);
}

void HttpClient::send(const QByteArray &verb, HttpRequestJob *job)
{
    m_jobs.removeAll(QPointer<HttpRequestJob>());
    m_jobs.append(job);

    const QUrl url(effectiveUrl(), QUrl::StrictMode);
    const QString logUrl = Util::redactEndpoint(url.toString());
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        qWarning("[HttpClient] invalid address url=%s", qUtf8Printable(logUrl));
        job->failLater(ProtocolUnknownError);
        return;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    bool hasUserAgent = false;
    bool hasContentType = false;
    for (const auto &header : m_headers) {
        if (header.first.compare(QLatin1String("User-Agent"), Qt::CaseInsensitive) == 0)
            hasUserAgent = true;
        if (header.first.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0) {
            hasContentType = true;
            if (m_body == Body::Multipart)
                continue; // the multipart body brings its own, with the boundary
        }
        request.setRawHeader(header.first.toUtf8(), header.second.toUtf8());
    }

    QByteArray cookieText;
    {
        Shared &s = shared();
        QMutexLocker lock(&s.mutex);
        if (!hasUserAgent && !s.userAgent.isEmpty())
            request.setHeader(QNetworkRequest::UserAgentHeader, s.userAgent);
        for (auto it = s.cookies.cbegin(); it != s.cookies.cend(); ++it) {
            if (!domainMatches(url.host(), it.key()))
                continue;
            for (auto c = it.value().cbegin(); c != it.value().cend(); ++c) {
                if (!cookieText.isEmpty())
                    cookieText += "; ";
                cookieText += c.key().toUtf8() + '=' + c.value().toUtf8();
            }
        }
    }
    if (!cookieText.isEmpty()) {
        // After the caller's own cookies, in one header.
        const QByteArray own = request.rawHeader("Cookie");
        request.setRawHeader("Cookie", own.isEmpty() ? cookieText : own + "; " + cookieText);
    }

    QNetworkAccessManager *manager = getManagerForThread();
    QNetworkReply *reply = nullptr;
    if (verb == "GET") {
        reply = manager->get(request);
    } else if (verb == "HEAD") {
        reply = manager->head(request);
    } else if (m_body == Body::Multipart) {
        auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const Part &part : m_parts) {
            QHttpPart httpPart;
            QByteArray disposition = "form-data; name=\"" + dispositionValue(part.name) + '"';
            if (!part.file) {
                httpPart.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
                httpPart.setBody(part.value.toUtf8());
                multi->append(httpPart);
                continue;
            }
            auto *file = new QFile(part.filePath, multi);
            if (!file->open(QIODevice::ReadOnly)) {
                qWarning("[HttpClient] file part unreadable field=%s error=%d", qUtf8Printable(part.name),
                         int(file->error()));
                delete multi;
                job->failLater(FileReadError);
                return;
            }
            disposition += "; filename=\"" + dispositionValue(part.fileName) + '"';
            httpPart.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
            httpPart.setHeader(QNetworkRequest::ContentTypeHeader, part.contentType.toUtf8());
            httpPart.setBodyDevice(file);
            multi->append(httpPart);
        }
        reply = manager->post(request, multi);
        multi->setParent(reply);
    } else {
        if (!hasContentType)
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              m_body == Body::Json ? QByteArray("application/json")
                                                   : QByteArray("application/x-www-form-urlencoded"));
        reply = manager->post(request, m_payload);
    }
    job->start(reply, m_timeoutMs, logUrl);
}
