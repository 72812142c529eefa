#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>

class QHostAddress;
class QNetworkAccessManager;
class QUrl;
class HttpRequestJob;

// One HTTP request: built with the chaining setters, sent with get, post, head or
// download. Every request has a time-out (30000 ms unless setTimeout gives another),
// and its completion runs exactly once, on the thread that sent it.
//
// Lifetime: a client made with new (also through std::make_unique) owns its
// requests. Deleting it while one is pending ends it without a completion;
// deleting it inside its own completion is safe. A client on the stack, a
// temporary, a member or one made by std::make_shared hands its requests over
// when it goes away: they run to their end and each completion still runs once
// (callers that may be gone by then guard themselves, e.g. with a QPointer).
class HttpClient
{
public:
    // 0 is "a response arrived" (the HTTP status then tells, 404 and 500 included);
    // the transport errors keep the numbers of QNetworkReply::NetworkError.
    enum Error {
        NoError = 0,
        ConnectionRefusedError = 1,
        RemoteHostClosedError = 2,
        HostNotFoundError = 3,
        TimeoutError = 4,
        OperationCanceledError = 5,
        SslHandshakeFailedError = 6,
        TemporaryNetworkFailureError = 7,
        NetworkSessionFailedError = 8,
        TooManyRedirectsError = 10,
        InsecureRedirectError = 11,
        UnknownNetworkError = 99,
        ProxyConnectionRefusedError = 101,
        ProxyNotFoundError = 103,
        ProxyTimeoutError = 104,
        ProxyAuthenticationRequiredError = 105,
        UnknownProxyError = 199,
        ProtocolUnknownError = 301, // also: an address that is empty or not absolute
        ProtocolFailure = 399,      // no HTTP answer could be read
        FileReadError = 1001,       // a file part could not be opened for reading
        RedirectRefusedError = 1002, // a request that keeps to its host was sent to another
        ReplyTooLargeError = 1003,  // the reply grew beyond the request's size limit
        AddressRefusedError = 1004, // a hop's host resolved to an address the request may not reach
    };

    using Completion = std::function<void(HttpClient::Error error, int httpStatus, const QString &body)>;
    using Progress = std::function<void(qint64 received, qint64 total)>;
    using DataChunk = std::function<void(const QByteArray &chunk)>;
    using DownloadDone = std::function<void(HttpClient::Error error, int httpStatus)>;
    using HeadDone = std::function<void(HttpClient::Error error, int httpStatus,
                                        const QList<QPair<QByteArray, QByteArray>> &headers)>;

    static constexpr int kDefaultTimeoutMs = 30000;
    // Far above any reply of the services; a bigger one is refused, not read whole.
    static constexpr qint64 kDefaultMaxReplyBytes = 8 * 1024 * 1024;
    static constexpr int kMaxRedirects = 20;

    static void setUserAgent(const QString &userAgent);
    // true: Qt's system proxy configuration (environment, desktop settings); false: none
    static void setUseSystemProxy(bool use);
    // Makes the GUI thread's manager; call once there, after the application object.
    static void initManagerForThread();
    // The calling thread's manager, made on first use and deleted with the thread.
    static QNetworkAccessManager *getManagerForThread();
    // Later requests whose address starts with `from` go to `to` + the rest; the
    // longest matching prefix wins; registering the same `from` again replaces it.
    static void addUrlMap(const QString &from, const QString &to);
    // Later requests to `domain` carry these cookies ("." in front: its sub-domains
    // too). A new table replaces the old one of that domain; an empty one clears it.
    // They are chosen again for every hop of a redirect; secureOnly: only over https.
    static void setDefaultCookies(const QString &domain, const QHash<QString, QString> &cookies,
                                  bool secureOnly = false);
    // The size limit of get, post and head replies from now on (downloads stream and
    // have none); 0 or less: the default.
    static void setDefaultMaxReplyBytes(qint64 bytes);
    static qint64 defaultMaxReplyBytes();
    // Whether an address lies on the public internet: not loopback, link-local,
    // private, shared (carrier NAT), multicast, reserved or unspecified; an IPv4
    // address inside IPv6 counts as that IPv4 address.
    static bool isPublicAddress(const QHostAddress &address);

    explicit HttpClient(const QString &url);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Class-level allocation, so the client knows whether it was made with new.
    static void *operator new(std::size_t size);
    static void operator delete(void *p) noexcept;

    // Appended after the address's own query, in call order, percent-encoded.
    HttpClient &addQueryParam(const QString &key, const QString &value);
    HttpClient &addHeader(const QString &name, const QString &value);
    // A body sent as is ("application/x-www-form-urlencoded" unless a header says otherwise).
    HttpClient &setFormParam(const QString &body);
    // Objects and arrays as compact JSON; a string is taken as JSON text already.
    HttpClient &setJsonParam(const QJsonValue &value);
    // multipart/form-data parts, in call order.
    HttpClient &addTextPart(const QString &name, const QString &value);
    HttpClient &addFilePart(const QString &contentType, const QString &filePath,
                            const QString &fieldName, const QString &fileName);
    HttpClient &setTimeout(int ms);
    // Address rewrites of addUrlMap are not applied to this request.
    HttpClient &disableUrlMap();
    // For requests that carry the user's identity: a redirect to another host (or
    // port) ends the request with RedirectRefusedError; one on the same host, also
    // from http to https, is followed.
    HttpClient &keepOnHost();
    // This request's reply size limit instead of the shared one.
    HttpClient &setMaxReplyBytes(qint64 bytes);
    // For requests that others ask for (a page): before every hop, the first and each
    // redirect, its host is resolved, and a host that has any address which is not
    // public ends the request with AddressRefusedError, unless `allowed` accepts the
    // hop's address as it stands (the configured services).
    HttpClient &publicAddressesOnly(std::function<bool(const QUrl &url)> allowed);

    void get(Completion completion, const char *charset = "UTF-8");
    void post(Completion completion, const char *charset = "UTF-8");
    // headers: the answer's raw headers (name, value), as received
    void head(HeadDone done);
    // The body in chunks, in order, as it arrives; done runs once after the last
    // chunk. Here the time-out bounds the time without any data, not the transfer.
    void download(Progress progress, DataChunk data, DownloadDone done);

    // The address the request goes to (after rewrites and query items).
    QString effectiveUrl() const;

    enum class Body { None, Form, Json, Multipart };
    struct Part {
        QString name;
        QString value;       // text part
        QString contentType; // file part
        QString filePath;
        QString fileName;
        bool file = false;
    };

private:
    friend class HttpRequestJob;

    void send(const QByteArray &verb, HttpRequestJob *job);

    QString m_url;
    QList<QPair<QString, QString>> m_query;
    QList<QPair<QString, QString>> m_headers;
    Body m_body = Body::None;
    QByteArray m_payload;
    QList<Part> m_parts;
    int m_timeoutMs = kDefaultTimeoutMs;
    qint64 m_maxReplyBytes = 0; // 0: the shared limit
    bool m_useUrlMap = true;
    bool m_keepOnHost = false;
    std::function<bool(const QUrl &)> m_allowedHost; // set: public addresses only
    bool m_publicOnly = false;
    bool m_onHeap = false;
    QList<QPointer<HttpRequestJob>> m_jobs; // what get/post/head/download started
};
