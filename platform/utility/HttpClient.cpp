/*
 * Sends HTTP requests through Qt for a client object that gathers address, headers and body. get,
 * post, head and download each make an HttpRequestJob, and send copies the client's settings into
 * it, so later changes to the client do not reach a running request. The job works by signals on
 * the requesting thread, which needs an event loop: it sends a hop, follows redirects, watches
 * time and size, and ends in finish, which settles the error and calls back. Process-wide defaults
 * sit in one record behind a mutex, while network managers are kept per thread.
 */
#include "platform/utility/HttpClient.h"

#include "platform/utility/Util.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTextCodec>
#include <QThread>
#include <QThreadPool>
#include <QThreadStorage>
#include <QWaitCondition>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

namespace {

struct Shared {
    QMutex mutex;
    QString userAgent;
    QList<QPair<QString, QString>> urlMaps;
    struct Cookies {
        QHash<QString, QString> table;
        // The table is then sent with https requests only; cookiesFor tests it for each hop.
        bool secureOnly = false;
    };
    QHash<QString, Cookies> cookies; // domain as given -> table
    qint64 maxReplyBytes = HttpClient::kDefaultMaxReplyBytes;
};

// Built on first use. The mutex in it is not recursive, so code that holds it must not call
// another helper that locks it.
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
    // The application may delete the GUI thread's manager as its child; the QPointer then turns
    // null instead of dangling.
    QPointer<QNetworkAccessManager> manager;
    bool owned = false;
    ~ManagerSlot()
    {
        if (!owned || !manager)
            return;
        // Deleting the manager destroys its replies without a finished signal, so they are aborted
        // first.
        for (QNetworkReply *reply : manager->findChildren<QNetworkReply *>())
            reply->abort(); // their completions run now, with OperationCanceledError
        delete manager.data();
    }
};

QThreadStorage<ManagerSlot *> g_managers;

// With a leading dot the domain covers itself and its subdomains: .foo.test matches foo.test and
// a.foo.test but not barfoo.test, because the dot is part of the compared ending. Without the dot
// only the exact host matches.
bool domainMatches(const QString &host, const QString &domain)
{
    if (domain.startsWith(QLatin1Char('.'))) {
        const QString bare = domain.mid(1);
        return host.compare(bare, Qt::CaseInsensitive) == 0
            || host.endsWith(domain, Qt::CaseInsensitive);
    }
    return host.compare(domain, Qt::CaseInsensitive) == 0;
}

// The longest matching prefix wins and is replaced once, with no second pass over the result. With
// entries for ab and abc, the address abcd takes the abc entry and keeps its d.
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
    // A string goes out as its own text, without quotes or escapes, so a caller can pass JSON that
    // is already written out.
    case QJsonValue::String:
        return value.toString().toUtf8();
    default: {
        // A bare number, bool or null: the one element of a one-element array.
        QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // Takes off the brackets: [true] has 6 characters, and the 4 from position 1 are true.
        return text.mid(1, text.size() - 2);
    }
    }
}

// Fits a field or file name between the quotes of a Content-Disposition header: a"b goes out as
// a%22b.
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

// Other 3xx answers, such as 304, are not followed and reach the caller as ordinary answers.
bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Fills in the scheme's default, so an https address written with port 443 equals one written
// without a port.
int portOf(const QUrl &url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

// The same host, or the step from http to https on it with the default ports.
bool sameHost(const QUrl &from, const QUrl &to)
{
    // http on port 80 to https on 443 passes below, http on 8080 to https on 443 does not, and a
    // step from https back to http never counts as the same host.
    if (sameOrigin(from, to))
        return true;
    return from.host().compare(to.host(), Qt::CaseInsensitive) == 0
        && from.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        && to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && portOf(from) == 80
        && portOf(to) == 443;
}

// Used on redirect targets, where the server picks the scheme: QNetworkAccessManager would open a
// file address too.
bool isHttpScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Replies above this size are decoded on a worker, so the requesting thread (the
// GUI's, mostly) never spends more than a frame on one.
constexpr int kDecodeInlineBytes = 256 * 1024;

} // namespace

// The running side of one request; it outlives a client that hands it over and is
// cancelled by a client made with new that is deleted while it runs. It issues
// every hop of a redirect itself, so each hop gets only the cookies of its own host.
class HttpRequestJob : public QObject
{
public:
    // Text gathers the whole body and decodes it, Head delivers the header pairs, and Download
    // passes chunks on as they arrive, without a size limit.
    enum class Kind { Text, Head, Download };

    // The request as it stood when sent. followRedirect changes the verb and body in it, and the
    // next hop is built from the result.
    struct Spec {
        QByteArray verb;
        QUrl url;
        QList<QPair<QString, QString>> headers;
        HttpClient::Body body = HttpClient::Body::None;
        QByteArray payload;
        QList<HttpClient::Part> parts;
        int timeoutMs = HttpClient::kDefaultTimeoutMs;
        qint64 maxReplyBytes = HttpClient::kDefaultMaxReplyBytes;
        bool keepOnHost = false;
        bool publicOnly = false;
        std::function<bool(const QUrl &)> allowedHost;
    };

    // The parent is the thread's network manager, so a job still around when the manager is
    // deleted goes with it.
    HttpRequestJob(Kind kind, QObject *parent) : QObject(parent), m_kind(kind)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { onTimeout(); });
    }

    ~HttpRequestJob() override
    {
        // A reply still being decoded on a worker: that worker must not post to a
        // job that is gone.
        QMutexLocker lock(&m_decoding->mutex);
        m_decoding->abandoned = true;
        // wait releases the mutex while it sleeps, which lets the worker take it, clear running
        // and wake this thread.
        while (m_decoding->running)
            m_decoding->idle.wait(&m_decoding->mutex);
    }

    void start(Spec spec, const QString &logUrl)
    {
        m_spec = std::move(spec);
        m_first = m_spec.url;
        m_logUrl = logUrl;
        // After a failed issue, failLater has already arranged the end, so no timer is needed.
        if (!issue(m_spec.url))
            return;
        // Runs during a host lookup as well and is not restarted by a redirect, so for text and
        // head requests one time-out covers the whole chain.
        m_timer.start(m_spec.timeoutMs);
    }

    // A failure found before anything was sent; reported from the event loop, so the
    // caller's completion never runs inside get() or post().
    void failLater(HttpClient::Error error)
    {
        m_preError = error;
        // If the job is cancelled before this fires, m_done is set and finish does nothing.
        QTimer::singleShot(0, this, [this] { finish(); });
    }

    // The owning client went away: no completion, no further chunk.
    void cancelSilently()
    {
        // While a decode is pending m_done is already set although the completion has not run, so
        // m_done alone would miss a job that still has to be silenced.
        if (m_cancelled || (m_done && !m_decodePending))
            return;
        m_cancelled = true;
        if (m_decodePending)
            return; // the decoded reply's delivery ends the job, without a completion
        m_done = true;
        m_timer.stop();
        dropReply();
        deleteLater();
    }

    QByteArray charset;
    HttpClient::Completion completion;
    HttpClient::HeadDone headDone;
    HttpClient::Progress progress;
    HttpClient::DataChunk data;
    HttpClient::DownloadDone downloadDone;

private:
    // Held by shared_ptr on both sides, so the mutex outlives whichever of job and worker ends
    // first.
    struct Decoding {
        QMutex mutex;
        QWaitCondition idle;
        bool running = false;
        bool abandoned = false;
    };

    void dropReply()
    {
        if (!m_reply)
            return;
        // abort emits finished at once; without the disconnect that would run onFinished from in
        // here.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }

    // Joins the pairs of every matching domain as a=1; b=2. The tables are hashes, so the order of
    // pairs is not fixed, and a name set for two matching domains appears twice.
    QByteArray cookiesFor(const QUrl &url) const
    {
        const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        QByteArray text;
        Shared &s = shared();
        QMutexLocker lock(&s.mutex);
        for (auto it = s.cookies.cbegin(); it != s.cookies.cend(); ++it) {
            if (!domainMatches(url.host(), it.key()) || (it->secureOnly && !secure))
                continue;
            for (auto c = it->table.cbegin(); c != it->table.cend(); ++c) {
                if (!text.isEmpty())
                    text += "; ";
                text += c.key().toUtf8() + '=' + c.value().toUtf8();
            }
        }
        return text;
    }

    // Sends one hop, for a request that may reach public addresses only once its host
    // was resolved to such; false when it could not be sent (the job then ends from
    // the event loop with the reason).
    bool issue(const QUrl &url)
    {
        // Hosts accepted by allowedHost skip the lookup. A public-only request takes every other
        // host through it, redirect targets included, because followRedirect comes back here.
        if (!m_spec.publicOnly || (m_spec.allowedHost && m_spec.allowedHost(url)))
            return issueNow(url);
        // Tells onTimeout that there is no reply to abort yet.
        m_lookingUp = true;
        // With this as context the result arrives on the job's thread, and not at all once the job
        // is destroyed.
        QHostInfo::lookupHost(url.host(), this, [this, url](const QHostInfo &info) {
            m_lookingUp = false;
            // A time-out or the deletion of the client may have ended the job during the lookup.
            if (m_done)
                return;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                qWarning("[HttpClient] host not found url=%s", qUtf8Printable(Util::redactEndpoint(url.toString())));
                m_preError = HttpClient::HostNotFoundError;
                finish();
                return;
            }
            // One non-public address among several refuses the host, since a connection may use
            // any of them.
            for (const QHostAddress &address : info.addresses()) {
                if (!HttpClient::isPublicAddress(address)) {
                    qWarning("[HttpClient] address refused url=%s (not a public address)",
                             qUtf8Printable(Util::redactEndpoint(url.toString())));
                    m_preError = HttpClient::AddressRefusedError;
                    finish();
                    return;
                }
            }
            // The result needs no handling: when this fails, failLater has already arranged the
            // end.
            issueNow(url);
        });
        // True although nothing was sent yet, so that start lets the timer run over the lookup.
        return true;
    }

    bool issueNow(const QUrl &url)
    {
        QNetworkRequest request(url);
        // Redirects are followed here, hop by hop, never by the network layer.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Compared with the first address and not the previous hop, so a chain that returns to the
        // first host gets the caller's credentials again.
        const bool toFirstHost = sameHost(m_first, url);
        bool hasUserAgent = false;
        bool hasContentType = false;
        for (const auto &header : m_spec.headers) {
            if (header.first.compare(QLatin1String("User-Agent"), Qt::CaseInsensitive) == 0)
                hasUserAgent = true;
            // The caller's own credentials stay with the host they were meant for.
            if (!toFirstHost
                && (header.first.compare(QLatin1String("Cookie"), Qt::CaseInsensitive) == 0
                    || header.first.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0))
                continue;
            if (header.first.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0) {
                // A redirect turned the POST into a GET, and the type would describe a body that
                // is gone.
                if (m_bodyDropped)
                    continue;
                hasContentType = true;
                if (m_spec.body == HttpClient::Body::Multipart)
                    continue; // the multipart body brings its own, with the boundary
            }
            // setRawHeader replaces an earlier value, so of two headers with the same name the one
            // added last is sent.
            request.setRawHeader(header.first.toUtf8(), header.second.toUtf8());
        }
        {
            // The lock's block must end before cookiesFor, which takes the same mutex and would
            // wait for itself.
            Shared &s = shared();
            QMutexLocker lock(&s.mutex);
            if (!hasUserAgent && !s.userAgent.isEmpty())
                request.setHeader(QNetworkRequest::UserAgentHeader, s.userAgent);
        }
        const QByteArray cookieText = cookiesFor(url);
        if (!cookieText.isEmpty()) {
            // After the caller's own cookies, in one header.
            const QByteArray own = request.rawHeader("Cookie");
            request.setRawHeader("Cookie", own.isEmpty() ? cookieText : own + "; " + cookieText);
        }

        QNetworkAccessManager *manager = HttpClient::getManagerForThread();
        QNetworkReply *reply = nullptr;
        // GET and HEAD come first and leave out whatever body the client was given.
        if (m_spec.verb == "GET") {
            reply = manager->get(request);
        } else if (m_spec.verb == "HEAD") {
            reply = manager->head(request);
        } else if (m_spec.body == HttpClient::Body::Multipart) {
            // Built anew for each hop: a 307 or 308 repeats the upload, and the files must then be
            // read from their start.
            auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
            for (const HttpClient::Part &part : m_spec.parts) {
                QHttpPart httpPart;
                QByteArray disposition = "form-data; name=\"" + dispositionValue(part.name) + '"';
                if (!part.file) {
                    httpPart.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
                    httpPart.setBody(part.value.toUtf8());
                    multi->append(httpPart);
                    continue;
                }
                // The part only borrows its device, so multi owns the file and keeps it open for
                // the length of the upload.
                auto *file = new QFile(part.filePath, multi);
                if (!file->open(QIODevice::ReadOnly)) {
                    qWarning("[HttpClient] file part unreadable field=%s error=%d", qUtf8Printable(part.name),
                             int(file->error()));
                    // Also closes the files opened for earlier parts. Nothing has been posted at
                    // this point.
                    delete multi;
                    failLater(HttpClient::FileReadError);
                    return false;
                }
                disposition += "; filename=\"" + dispositionValue(part.fileName) + '"';
                httpPart.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
                httpPart.setHeader(QNetworkRequest::ContentTypeHeader, part.contentType.toUtf8());
                httpPart.setBodyDevice(file);
                multi->append(httpPart);
            }
            reply = manager->post(request, multi);
            // post does not take ownership. As a child of the reply, the body lives as long as the
            // reply may read from it.
            multi->setParent(reply);
        } else {
            // A Content-Type from the caller wins. A POST without a body gets the form type too.
            if (!hasContentType)
                request.setHeader(QNetworkRequest::ContentTypeHeader,
                                  m_spec.body == HttpClient::Body::Json
                                      ? QByteArray("application/json")
                                      : QByteArray("application/x-www-form-urlencoded"));
            reply = manager->post(request, m_spec.payload);
        }
        m_reply = reply;
        // The job is the receiver of these signals, so one disconnect in dropReply or finish cuts
        // them all.
        QObject::connect(reply, &QNetworkReply::finished, this, [this] { onFinished(); });
        QObject::connect(reply, &QNetworkReply::downloadProgress, this,
                         [this](qint64 received, qint64 total) { onProgress(received, total); });
        if (m_kind == Kind::Download)
            QObject::connect(reply, &QNetworkReply::readyRead, this, [this] { onReadyRead(); });
        return true;
    }

    // A hop that answers with a redirect: its body is not the reply.
    bool isRedirectHop() const
    {
        if (!m_reply)
            return false;
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A redirect status without a Location cannot be followed and is delivered as an ordinary
        // answer.
        return isRedirectStatus(status) && m_reply->hasRawHeader("Location");
    }

    void onTimeout()
    {
        if (!m_done && m_lookingUp) {
            // The name did not resolve in time: nothing was sent.
            qWarning("[HttpClient] timeout ms=%d url=%s", m_spec.timeoutMs, qUtf8Printable(m_logUrl));
            m_preError = HttpClient::TimeoutError;
            finish();
            return;
        }
        // There is no reply either when a later hop failed to start; the finish queued by
        // failLater ends the job then.
        if (m_done || !m_reply)
            return;
        qWarning("[HttpClient] timeout ms=%d url=%s", m_spec.timeoutMs, qUtf8Printable(m_logUrl));
        // Set before abort, because finish runs inside it and would otherwise report a mere
        // cancellation.
        m_timedOut = true;
        m_reply->abort(); // finished() follows at once and ends the job
    }

    void onProgress(qint64 received, qint64 total)
    {
        if (m_done || !m_reply || isRedirectHop())
            return;
        if (m_kind == Kind::Download) {
            if (progress)
                progress(received, total);
            return;
        }
        const qint64 limit = m_spec.maxReplyBytes;
        // total is the announced length, or -1 if unknown. With a limit of 1000, an announced 5000
        // is refused before the body is in, and an unannounced body as soon as more than 1000
        // bytes have arrived.
        if (limit > 0 && (received > limit || total > limit)) {
            qWarning("[HttpClient] reply too large limit=%lld size=%lld url=%s", static_cast<long long>(limit),
                     static_cast<long long>(qMax(received, total)), qUtf8Printable(m_logUrl));
            m_tooLarge = true;
            m_reply->abort(); // finished() follows and ends the job
        }
    }

    void onReadyRead()
    {
        if (m_done || !m_reply || isRedirectHop())
            return;
        m_timer.start(m_spec.timeoutMs); // a download's time-out counts from the last data
        const QByteArray chunk = m_reply->readAll();
        // The body of an error answer such as a 404 comes this way too; the caller learns the
        // status only from downloadDone.
        if (!chunk.isEmpty() && data)
            data(chunk);
    }

    void onFinished()
    {
        if (m_done)
            return;
        // A hop that timed out or grew too large must not go on to its redirect target.
        if (!m_timedOut && !m_tooLarge && isRedirectHop()) {
            followRedirect();
            return;
        }
        finish();
    }

    void followRedirect()
    {
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QUrl from = m_reply->url();
        // Location may be relative, so it is resolved against the address of the hop that sent it:
        // /b stays on the same host.
        const QUrl to = from.resolved(QUrl::fromEncoded(m_reply->rawHeader("Location")));
        const QString logTo = Util::redactEndpoint(to.toString());
        // finish takes its error from the reply if there is one, so the redirect's reply has to go
        // for m_preError to count. Everything needed from it was read above.
        dropReply();
        // Counted before the comparison: exactly kMaxRedirects redirects are followed and the next
        // one ends the job.
        if (++m_redirects > HttpClient::kMaxRedirects) {
            qWarning("[HttpClient] too many redirects url=%s", qUtf8Printable(m_logUrl));
            m_preError = HttpClient::TooManyRedirectsError;
        } else if (!to.isValid() || !isHttpScheme(to) || to.host().isEmpty()) {
            qWarning("[HttpClient] redirect to an unusable address url=%s", qUtf8Printable(m_logUrl));
            m_preError = HttpClient::ProtocolUnknownError;
        } else if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                   && to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
            qWarning("[HttpClient] redirect from https to http refused url=%s to=%s", qUtf8Printable(m_logUrl),
                     qUtf8Printable(logTo));
            m_preError = HttpClient::InsecureRedirectError;
        } else if (m_spec.keepOnHost && !sameHost(m_first, to)) {
            qWarning("[HttpClient] redirect to another host refused url=%s to=%s", qUtf8Printable(m_logUrl),
                     qUtf8Printable(logTo));
            m_preError = HttpClient::RedirectRefusedError;
        } else {
            // 303 always, and 301/302 after a POST (as browsers do), continue as a GET
            // without the body; 307 and 308 repeat the request as it was.
            if (m_spec.verb == "POST" && (status == 301 || status == 302 || status == 303)) {
                // Only POST is rewritten; a HEAD stays a HEAD through each of these statuses.
                m_spec.verb = "GET";
                m_spec.body = HttpClient::Body::None;
                m_spec.payload.clear();
                m_spec.parts.clear();
                m_bodyDropped = true;
            }
            issue(to);
            return;
        }
        finish();
    }

    // Ends each request that was not cancelled. Without a reply the error is m_preError; otherwise
    // the reply is judged. m_done is set first, so a late signal or a second call finds nothing
    // left to do.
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
            // The two flags come first, since an aborted reply itself knows only that it was
            // cancelled. A 404 has Qt error 203 and a status, so it becomes NoError with status
            // 404; a refused connection, error 1, is passed on by number.
            if (m_timedOut)
                error = HttpClient::TimeoutError;
            else if (m_tooLarge)
                error = HttpClient::ReplyTooLargeError;
            else if (qtError == QNetworkReply::NoError)
                error = HttpClient::NoError;
            else if (status > 0 && !isTransportLevel(qtError))
                error = HttpClient::NoError; // an HTTP answer: its status tells
            else
                error = HttpClient::Error(int(qtError));
            if (error != HttpClient::NoError && !m_timedOut && !m_tooLarge)
                qWarning("[HttpClient] failed error=%d status=%d url=%s", int(error), status,
                         qUtf8Printable(m_logUrl));
            // For a download this is only what onReadyRead has not taken yet. An aborted reply may
            // already be closed, and then cannot be read.
            if (m_reply->isOpen() && !m_tooLarge)
                body = m_reply->readAll();
            headers = m_reply->rawHeaderPairs();
            m_reply->deleteLater();
            m_reply = nullptr;
        }

        // A body of 300000 bytes exceeds the 262144 allowed inline. The job is not deleted on this
        // path, because the worker's result is delivered through it.
        if (m_kind == Kind::Text && body.size() > kDecodeInlineBytes) {
            decodeOnWorker(error, status, std::move(body));
            return;
        }
        // Takes effect in the event loop, so the job is still whole while the callbacks below run.
        deleteLater();

        // Last statements: the callee may delete the client that made this job.
        switch (m_kind) {
        case Kind::Text: {
            // An unknown charset name gives no codec, and the text is then read as UTF-8.
            QTextCodec *codec = QTextCodec::codecForName(charset.isEmpty() ? "UTF-8" : charset);
            deliverText(error, status, codec ? codec->toUnicode(body) : QString::fromUtf8(body));
            break;
        }
        case Kind::Head: {
            // Moved into a local, so whatever the callback captured is released right after the
            // call and not with the job.
            HttpClient::HeadDone done = std::move(headDone);
            if (done)
                done(error, status, headers);
            break;
        }
        case Kind::Download: {
            HttpClient::DataChunk chunk = std::move(data);
            HttpClient::DownloadDone done = std::move(downloadDone);
            // The last bytes must reach the caller before done reports the end.
            if (!body.isEmpty() && chunk)
                chunk(body);
            if (done)
                done(error, status);
            break;
        }
        }
    }

    void decodeOnWorker(HttpClient::Error error, int status, QByteArray body)
    {
        // Looked up here because charset belongs to the job. The worker gets its own copies and
        // uses the job only as the target of its post.
        QTextCodec *codec = QTextCodec::codecForName(charset.isEmpty() ? "UTF-8" : charset);
        std::shared_ptr<Decoding> decoding = m_decoding;
        m_decodePending = true;
        {
            QMutexLocker lock(&decoding->mutex);
            // Set before the worker is queued, so a destructor that runs before the worker has
            // begun still waits for it.
            decoding->running = true;
        }
        HttpRequestJob *self = this;
        QThreadPool::globalInstance()->start([self, decoding, codec, error, status, body] {
            QString text = codec ? codec->toUnicode(body) : QString::fromUtf8(body);
            // Held over both the test and the post, so the job cannot be destroyed between them.
            // The decoding above runs without the lock.
            QMutexLocker lock(&decoding->mutex);
            if (!decoding->abandoned)
                QMetaObject::invokeMethod(
                    self,
                    [self, error, status, text = std::move(text)] {
                        self->deleteLater();
                        // Read on the job's own thread, the one cancelSilently runs on, so a
                        // client deleted after the post still prevents the completion.
                        if (!self->m_cancelled)
                            self->deliverText(error, status, text);
                    },
                    Qt::QueuedConnection);
            // Cleared for an abandoned job too, or its destructor would wait forever.
            decoding->running = false;
            decoding->idle.wakeAll();
        });
    }

    void deliverText(HttpClient::Error error, int status, const QString &text)
    {
        HttpClient::Completion done = std::move(completion);
        if (done)
            done(error, status, text);
    }

    Kind m_kind;
    Spec m_spec;
    QUrl m_first; // where the request was sent first: the host that keeps its identity
    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
    QString m_logUrl;
    HttpClient::Error m_preError = HttpClient::NoError;
    std::shared_ptr<Decoding> m_decoding = std::make_shared<Decoding>();
    int m_redirects = 0;
    bool m_timedOut = false;
    bool m_lookingUp = false; // a public-only hop waits for its host's addresses
    bool m_tooLarge = false;
    bool m_bodyDropped = false;
    // finish has run, but the completion still waits for the decoded text.
    bool m_decodePending = false;
    bool m_done = false;
    bool m_cancelled = false;
};

void HttpClient::setUserAgent(const QString &userAgent)
{
    Shared &s = shared();
    QMutexLocker lock(&s.mutex);
    s.userAgent = userAgent;
}

// This is a Qt setting for the whole process and reaches other users of QtNetwork too.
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
    // QThreadStorage owns the slot and deletes it when its thread ends, which runs the ManagerSlot
    // destructor.
    if (!g_managers.hasLocalData())
        g_managers.setLocalData(new ManagerSlot);
    ManagerSlot *slot = g_managers.localData();
    // Null on the thread's first use, and again if the application has deleted its child manager.
    if (!slot->manager) {
        QCoreApplication *app = QCoreApplication::instance();
        const bool appThread = app && app->thread() == QThread::currentThread();
        slot->manager = new QNetworkAccessManager(appThread ? app : nullptr);
        slot->owned = !appThread;
        // Counts for code that uses this manager directly; HttpRequestJob sets the manual policy
        // on each of its requests.
        slot->manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return slot->manager;
}

void HttpClient::addUrlMap(const QString &from, const QString &to)
{
    // Every address starts with the empty text, so such an entry would match all requests.
    if (from.isEmpty())
        return;
    Shared &s = shared();
    QMutexLocker lock(&s.mutex);
    // A known prefix gets a new target instead of a second entry, so mapUrl never has to choose
    // between two equal prefixes.
    for (auto &map : s.urlMaps) {
        if (map.first == from) {
            map.second = to;
            return;
        }
    }
    s.urlMaps.append({from, to});
}

void HttpClient::setDefaultCookies(const QString &domain, const QHash<QString, QString> &cookies,
                                   bool secureOnly)
{
    Shared &s = shared();
    QMutexLocker lock(&s.mutex);
    // Replaces the domain's whole table without merging. The key is the text as given, so a domain
    // with a leading dot and one without are separate entries.
    if (cookies.isEmpty())
        s.cookies.remove(domain);
    else
        s.cookies.insert(domain, Shared::Cookies{cookies, secureOnly});
}

void HttpClient::setDefaultMaxReplyBytes(qint64 bytes)
{
    Shared &s = shared();
    QMutexLocker lock(&s.mutex);
    // 0 or a negative size brings back the built-in limit, so the check cannot be switched off
    // here.
    s.maxReplyBytes = bytes > 0 ? bytes : kDefaultMaxReplyBytes;
}

qint64 HttpClient::defaultMaxReplyBytes()
{
    Shared &s = shared();
    QMutexLocker lock(&s.mutex);
    return s.maxReplyBytes;
}

bool HttpClient::isPublicAddress(const QHostAddress &address)
{
    if (address.isNull())
        return false;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4); // also ::ffff:a.b.c.d
    if (isV4) {
        static const struct { quint32 net; int bits; } kNotPublic[] = {
            {0x00000000, 8},  // "this network"
            {0x0A000000, 8},  // private
            {0x64400000, 10}, // shared address space (carrier NAT)
            {0x7F000000, 8},  // loopback
            {0xA9FE0000, 16}, // link-local
            {0xAC100000, 12}, // private
            {0xC0000000, 24}, // protocol assignments
            {0xC0A80000, 16}, // private
            {0xC6120000, 15}, // benchmarking
            {0xE0000000, 4},  // multicast
            {0xF0000000, 4},  // reserved, broadcast
        };
        for (const auto &range : kNotPublic) {
            // For 12 bits the mask is 0xFFF00000: 0xAC1F0506 masks to 0xAC100000 and is refused,
            // while 0xAC200001 masks to 0xAC200000 and passes that row. Shifting a 32-bit value by
            // 32 is undefined, hence the case for 0 bits.
            const quint32 mask = range.bits == 0 ? 0 : ~quint32(0) << (32 - range.bits);
            if ((v4 & mask) == range.net)
                return false;
        }
        return true;
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    if (address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv6))
        return false;
    const Q_IPV6ADDR a = address.toIPv6Address();
    if (a[0] == 0xFF)
        return false; // multicast
    // The mask keeps the top two bits of the second byte, so FE80 up to FEBF match here and FEC0
    // up to FEFF in the next test.
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80)
        return false; // link-local
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0)
        return false; // site-local
    // Ignoring the lowest bit catches both FC and FD.
    if ((a[0] & 0xFE) == 0xFC)
        return false; // unique local
    // Looks at the first 12 of 16 bytes; an IPv4-compatible address carries its IPv4 part in the
    // last four.
    bool allZeroHead = true;
    for (int i = 0; i < 12; ++i)
        allZeroHead = allZeroHead && a[i] == 0;
    if (allZeroHead)
        return false; // IPv4-compatible and unspecified forms
    return true;
}

// A constructor cannot see how its object was allocated, so the address is noted here and claimed
// by the constructor that runs next on it.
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
        // Usually gone already; this covers an object whose constructor did not get as far as
        // claiming it.
        heapAddresses().erase(p);
    }
    ::operator delete(p);
}

HttpClient::HttpClient(const QString &url) : m_url(url)
{
    std::lock_guard<std::mutex> lock(g_heapMutex);
    // erase returns 1 only for an address noted by operator new, so a client on the stack or
    // inside another object counts as not on the heap.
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
    // Give plain text here: effectiveUrl encodes it, and a value already written as %20 would
    // become %2520.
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
    // Form and JSON share one payload, so the later call wins. The text is sent as given, so the
    // caller encodes it.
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
    // From here the parts are sent, and a form or JSON payload set earlier is left out.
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
    // The file is opened only when the request is sent; one that cannot be read then ends the
    // request with FileReadError.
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

// The step from http to https on the default ports still counts as the same host.
HttpClient &HttpClient::keepOnHost()
{
    m_keepOnHost = true;
    return *this;
}

HttpClient &HttpClient::setMaxReplyBytes(qint64 bytes)
{
    // 0 stands for the shared default, which send looks up, so a default changed before sending
    // still applies.
    m_maxReplyBytes = bytes > 0 ? bytes : 0;
    return *this;
}

// allowed is asked for each hop, and a host it accepts is not looked up or checked. An empty
// function exempts none.
HttpClient &HttpClient::publicAddressesOnly(std::function<bool(const QUrl &)> allowed)
{
    m_publicOnly = true;
    m_allowedHost = std::move(allowed);
    return *this;
}

QString HttpClient::effectiveUrl() const
{
    // The map sees the address as given to the constructor, before the added parameters are
    // appended.
    QUrl url(m_useUrlMap ? mapUrl(m_url) : m_url, QUrl::TolerantMode);
    if (m_query.isEmpty())
        return url.toString(QUrl::FullyEncoded);
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const auto &item : m_query) {
        if (!query.isEmpty())
            query += '&';
        // Encodes the separators as well: key a with value x&y becomes a=x%26y, so the value
        // cannot start another parameter.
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
    // Finished jobs have turned into null pointers; clearing them keeps the list from growing when
    // a client is used again and again.
    m_jobs.removeAll(QPointer<HttpRequestJob>());
    m_jobs.append(job);

    const QUrl url(effectiveUrl(), QUrl::StrictMode);
    const QString logUrl = Util::redactEndpoint(url.toString());
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        qWarning("[HttpClient] invalid address url=%s", qUtf8Printable(logUrl));
        // The job is already in m_jobs, so deleting a client made with new before the event loop
        // runs cancels this report too.
        job->failLater(ProtocolUnknownError);
        return;
    }

    HttpRequestJob::Spec spec;
    spec.verb = verb;
    spec.url = url;
    spec.headers = m_headers;
    spec.body = m_body;
    spec.payload = m_payload;
    spec.parts = m_parts;
    spec.timeoutMs = m_timeoutMs;
    // The shared limit is fixed at this moment; changing it later does not affect a running
    // request.
    spec.maxReplyBytes = m_maxReplyBytes > 0 ? m_maxReplyBytes : defaultMaxReplyBytes();
    spec.keepOnHost = m_keepOnHost;
    spec.publicOnly = m_publicOnly;
    spec.allowedHost = m_allowedHost;
    job->start(std::move(spec), logUrl);
}
