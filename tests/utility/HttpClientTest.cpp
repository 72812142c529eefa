// HttpClient against the stand-in server: what goes on the wire, and how each
// request ends (once, on its own thread, never after its owner deleted it).
#include "platform/utility/HttpClient.h"

#include "TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>
#include <QHostAddress>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

// Filled by the completion that record() builds and read by the test after waitCalled(). The tests
// hold it in a shared_ptr, so the completion can still write to it after the scope that started
// the request has ended.
struct Outcome {
    int calls = 0;
    HttpClient::Error error = HttpClient::NoError;
    // Starts at -1 because 0 is a real result here: the tests expect status 0 from requests that
    // end without an HTTP response.
    int status = -1;
    QString body;
    QThread *thread = nullptr;
};

// The lambda keeps its own reference to the outcome. A repeated call raises the count and
// overwrites the other fields, so calls is what reveals a duplicate.
HttpClient::Completion record(std::shared_ptr<Outcome> out)
{
    return [out](HttpClient::Error error, int status, const QString &body) {
        ++out->calls;
        out->error = error;
        out->status = status;
        out->body = body;
        out->thread = QThread::currentThread();
    };
}

// Waits for "at least one" call instead of exactly one, so a doubled completion also ends the
// wait. Tests that care about duplicates look at calls themselves afterwards.
bool waitCalled(const std::shared_ptr<Outcome> &out, int ms = 15000)
{
    return waitFor([out] { return out->calls > 0; }, ms);
}

// Requests the stand-in logged for a path, oldest first.
QList<QJsonObject> logged(const QString &path)
{
    // The path is compared without its query, which the log holds under rawQuery: a request for
    // "/stall?ms=1500" is found as "/stall". Entries of earlier requests to the same path are
    // included, so callers use a path of their own, take last(), or compare with a count taken
    // before.
    QList<QJsonObject> out;
    for (const QJsonObject &r : standinRequests())
        if (r.value("path").toString() == path)
            out.append(r);
    return out;
}

// The log is JSON, so a body may be stored as base64 with bodyEncoding saying so. Both forms come
// back as the raw bytes, ready for an exact comparison.
QByteArray loggedBody(const QJsonObject &r)
{
    const QByteArray text = r.value("body").toString().toUtf8();
    return r.value("bodyEncoding").toString() == "base64" ? QByteArray::fromBase64(text) : text;
}

// HTTP header names ignore case, so the lookup does too. A missing header gives a null string,
// which compares equal to "": the checks for an empty Cookie below pass when no such header was
// sent.
QString header(const QJsonObject &r, const QString &name)
{
    const QJsonObject headers = r.value("headers").toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value().toString();
    return QString();
}

QByteArray pattern(int n)
{
    QByteArray data(n, '\0');
    for (int i = 0; i < n; ++i)
        data[i] = char((i * 7 + 3) & 0xFF);
    return data;
}

// One part as cut out by splitMultipart(): the header block without the blank line that ends it,
// and the content without the line break that precedes the next delimiter.
struct FormPart {
    QByteArray headers;
    QByteArray body;
};

// Splits a multipart/form-data body at its boundary.
QList<FormPart> splitMultipart(const QByteArray &body, const QString &contentType)
{
    QList<FormPart> parts;
    const int at = contentType.indexOf("boundary=");
    if (at < 0)
        return parts;
    // The 9 is the length of "boundary=". Everything up to the end of the header is taken, so the
    // boundary has to be its last parameter.
    QByteArray boundary = contentType.mid(at + 9).toUtf8();
    // The boundary may be written in quotes, which are not part of it; the first and last
    // characters are cut off.
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    int pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // Two more dashes directly after the delimiter mark the end of the whole body, not another
        // part.
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF
        // The line break before a delimiter belongs to the delimiter, so it is searched for
        // together with it and stays out of the content. With boundary B and the body
        // "--B\r\nH\r\n\r\nv\r\n--B--", pos is 5 and next is 11; the chunk "H\r\n\r\nv" splits
        // into headers "H" and body "v".
        const int next = body.indexOf("\r\n" + delimiter, pos);
        if (next < 0)
            break;
        const QByteArray chunk = body.mid(pos, next - pos);
        // The first blank line ends the headers; later ones are content and stay in the body.
        const int split = chunk.indexOf("\r\n\r\n");
        parts.append({chunk.left(split), chunk.mid(split + 4)});
        // Steps over the line break only, so pos stands on the dashes of the next delimiter, as it
        // did when the loop began.
        pos = next + 2;
    }
    return parts;
}

} // namespace

TEST(HttpClient, AddressRewritesApplyUnlessDisabled)
{
    const QString base = standinUrl();
    // Both prefixes match "/old/deep/b". The shorter one is registered first, so a lookup that
    // stopped at the first match would send it to "/new/deep/b" and the second row would fail.
    HttpClient::addUrlMap(base + "/old/", base + "/new/");
    HttpClient::addUrlMap(base + "/old/deep/", base + "/deeper/");

    struct Case {
        const char *path;
        bool disable;
        const char *arrives;
    } cases[] = {
        {"/old/a", false, "/new/a"},
        {"/old/deep/b", false, "/deeper/b"}, // the longest prefix wins
        {"/old/c", true, "/old/c"},
        {"/other/d", false, "/other/d"},
    };
    for (const Case &c : cases) {
        auto out = std::make_shared<Outcome>();
        // The query is there to show that a rewrite replaces the prefix and leaves the rest of the
        // address as it was.
        HttpClient client(base + c.path + "?k=v");
        if (c.disable)
            client.disableUrlMap();
        client.get(record(out), "UTF-8");
        ASSERT_TRUE(waitCalled(out)) << c.path;
        // Nothing answers there: the 404 reaches the caller as a response.
        EXPECT_EQ(out->error, HttpClient::NoError) << c.path;
        EXPECT_EQ(out->status, 404) << c.path;
        const QList<QJsonObject> hits = logged(c.arrives);
        ASSERT_EQ(hits.size(), 1) << c.path;
        EXPECT_EQ(hits[0].value("rawQuery").toString(), "k=v");
    }
}

// The address already has a query of its own, so the added items must follow it and not replace
// it.
TEST(HttpClient, QueryItemsArriveInCallOrder)
{
    auto out = std::make_shared<Outcome>();
    HttpClient client(standinUrl() + "/echo?first=1");
    // The values hold characters with a meaning in a query, such as & = + # and %. Unless they are
    // escaped, "x&y=z" would arrive as two items. The second "z" has to be appended, not overwrite
    // the first.
    client.addQueryParam("z", "last letter")
        .addQueryParam("a", "x&y=z")
        .addQueryParam("m", QString::fromUtf8("a+b/é?#%"))
        .addQueryParam("z", "again");
    client.get(record(out), "UTF-8");
    ASSERT_TRUE(waitCalled(out));
    ASSERT_EQ(out->status, 200);

    // The echo reports the query as an array of [name, value] pairs, since an object would lose
    // both the order and the repeated name.
    const QJsonArray query = QJsonDocument::fromJson(out->body.toUtf8()).object().value("query").toArray();
    const QStringList expected = {"first", "1", "z", "last letter", "a", "x&y=z",
                                  QString::fromUtf8("m"), QString::fromUtf8("a+b/é?#%"), "z", "again"};
    // The expected list is flat: pair i has its name at 2i and its value at 2i + 1, so five pairs
    // stand against ten strings.
    ASSERT_EQ(query.size() * 2, expected.size());
    for (int i = 0; i < query.size(); ++i) {
        EXPECT_EQ(query[i].toArray()[0].toString(), expected[2 * i]);
        EXPECT_EQ(query[i].toArray()[1].toString(), expected[2 * i + 1]);
    }
}

TEST(HttpClient, MultipartBodyAsReceived)
{
    const QString path = scratchDir() + "/report.zip";
    QByteArray fileBytes;
    // All 256 byte values occur, so any text conversion on the way would change the content.
    // Neighbouring bytes always differ by one or wrap from 255 to 0, so neither "--" nor a CR LF
    // pair occurs and splitMultipart() cannot mistake file content for a delimiter.
    for (int i = 0; i < 70000; ++i)
        fileBytes.append(char(i % 256));
    {
        // The inner scope closes the file, so all its bytes are written out before the client
        // reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(fileBytes);
    }

    auto out = std::make_shared<Outcome>();
    HttpClient client(standinUrl() + "/upload/multi");
    client.addHeader("Accept", "*/*")
        .addTextPart("roomid", "0")
        .addTextPart("content", QString::fromUtf8("说明 \"quoted\""))
        .addFilePart("application/zip", path, "file", "task-1.zip")
        .addTextPart("os", "Linux");
    client.setTimeout(20000).post(record(out), "UTF-8");
    ASSERT_TRUE(waitCalled(out));
    EXPECT_EQ(out->error, HttpClient::NoError);

    const QList<QJsonObject> hits = logged("/upload/multi");
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(header(hits[0], "Accept"), "*/*");
    const QString type = header(hits[0], "Content-Type");
    EXPECT_TRUE(type.startsWith("multipart/form-data")) << type.toStdString();
    const QList<FormPart> parts = splitMultipart(loggedBody(hits[0]), type);
    // Three text parts and one file, in the order of the calls above; the indexes below depend on
    // that order.
    ASSERT_EQ(parts.size(), 4);
    EXPECT_TRUE(parts[0].headers.contains("name=\"roomid\""));
    EXPECT_EQ(parts[0].body, "0");
    EXPECT_TRUE(parts[1].headers.contains("name=\"content\""));
    EXPECT_EQ(QString::fromUtf8(parts[1].body), QString::fromUtf8("说明 \"quoted\""));
    // The file name sent is the one passed to addFilePart(), "task-1.zip", not the name on disk,
    // "report.zip".
    EXPECT_TRUE(parts[2].headers.contains("name=\"file\"; filename=\"task-1.zip\"")) << parts[2].headers.constData();
    EXPECT_TRUE(parts[2].headers.toLower().contains("content-type: application/zip"));
    EXPECT_EQ(parts[2].body, fileBytes);
    EXPECT_TRUE(parts[3].headers.contains("name=\"os\""));
    EXPECT_EQ(parts[3].body, "Linux");
}

TEST(HttpClient, FormAndJsonBodies)
{
    // Each row sets up one kind of body through build. The path is made from the name, so the
    // names must differ for the check on exactly one logged request to hold.
    struct Case {
        const char *name;
        std::function<void(HttpClient &)> build;
        // Compared byte for byte. The form string is already percent-encoded and must not be
        // encoded again, which would turn %E4 into %25E4. QJsonObject keeps its keys sorted, so
        // "computerId" precedes "ip" although it was inserted second. A JSON value that is a
        // string goes out as its text, without quotes around it.
        QByteArray body;
        QString type;
    } cases[] = {
        {"form", [](HttpClient &c) { c.setFormParam("a=1&b=%E4%BD%A0&sig=ff"); },
         "a=1&b=%E4%BD%A0&sig=ff", "application/x-www-form-urlencoded"},
        {"json-object", [](HttpClient &c) { c.setJsonParam(QJsonObject{{"ip", 1}, {"computerId", "m"}}); },
         "{\"computerId\":\"m\",\"ip\":1}", "application/json"},
        {"json-text", [](HttpClient &c) { c.setJsonParam(QJsonValue(QString("{\"k\":[1,2]}"))); },
         "{\"k\":[1,2]}", "application/json"},
        {"json-header", [](HttpClient &c) {
             // A type the caller set beforehand, here in lower case, must survive setJsonParam();
             // the charset would be lost if the plain default replaced it.
             c.addHeader("content-type", "application/json; charset=utf-8").setJsonParam(QJsonArray{1, "x"});
         }, "[1,\"x\"]", "application/json; charset=utf-8"},
    };
    for (const Case &c : cases) {
        const QString path = QString("/post/") + c.name;
        auto out = std::make_shared<Outcome>();
        HttpClient client(standinUrl() + path);
        c.build(client);
        client.post(record(out), "UTF-8");
        ASSERT_TRUE(waitCalled(out)) << c.name;
        const QList<QJsonObject> hits = logged(path);
        ASSERT_EQ(hits.size(), 1) << c.name;
        EXPECT_EQ(hits[0].value("method").toString(), "POST");
        EXPECT_EQ(loggedBody(hits[0]), c.body) << c.name;
        EXPECT_EQ(header(hits[0], "Content-Type"), c.type) << c.name;
    }
}

// User agent and default cookies are static and shared by all clients, so what is set here has to
// be cleared at the end or it would leak into the tests that follow.
TEST(HttpClient, UserAgentAndDefaultCookies)
{
    // "localhost" so that a leading-dot domain can match its bare host.
    const QString base = QString(standinUrl()).replace("127.0.0.1", "localhost");
    HttpClient::setUserAgent("QuillonTest/1.1.3.0 (X11)");

    auto send = [&](const QString &path, const QString &ownCookie = QString()) {
        auto out = std::make_shared<Outcome>();
        HttpClient client(base + path);
        if (!ownCookie.isEmpty())
            client.addHeader("Cookie", ownCookie);
        client.get(record(out), "UTF-8");
        EXPECT_TRUE(waitCalled(out));
        const QList<QJsonObject> hits = logged(path);
        return hits.isEmpty() ? QJsonObject() : hits.last();
    };

    HttpClient::setDefaultCookies(".localhost", {{"ppinf", "p1"}, {"gid", "g1"}});
    // A second domain that does not match the requests: its cookie must not appear among those
    // checked below.
    HttpClient::setDefaultCookies("elsewhere.example", {{"other", "x"}});
    QJsonObject r = send("/cookies/1");
    EXPECT_EQ(header(r, "User-Agent"), "QuillonTest/1.1.3.0 (X11)");
    // Sorted before comparing, so the test does not depend on the order in which the default
    // cookies are joined.
    QStringList sent = header(r, "Cookie").split("; ");
    sent.sort();
    EXPECT_EQ(sent, QStringList({"gid=g1", "ppinf=p1"}));

    r = send("/cookies/2", "own=1");
    sent = header(r, "Cookie").split("; ");
    // The caller's own cookie comes first and the two defaults are added to it, which makes three.
    EXPECT_EQ(sent.value(0), "own=1");
    EXPECT_EQ(sent.size(), 3);

    HttpClient::setDefaultCookies(".localhost", {{"t", "2"}}); // replaces, not merges
    EXPECT_EQ(header(send("/cookies/3"), "Cookie"), "t=2");

    // An empty list removes the domain's cookies; the next request must go out without any.
    HttpClient::setDefaultCookies(".localhost", {});
    EXPECT_EQ(header(send("/cookies/4"), "Cookie"), "");
    HttpClient::setDefaultCookies("elsewhere.example", {});
    HttpClient::setUserAgent(QString());
}

// An HTTP error status still counts as an answer: 404 and 500 arrive with NoError and their body.
// Timeouts, dropped connections and refused ones have no response, so they give an error, status 0
// and an empty body.
TEST(HttpClient, EveryRequestEndsOnceWithItsOutcome)
{
    // The scripted answer comes after 3000 ms while its row allows 300 ms, so the timeout has to
    // fire long before it.
    ASSERT_TRUE(standinScript(QJsonObject{{"path", "/scripted/slow"}, {"delay_ms", 3000}, {"body", "late"}}));
    ASSERT_TRUE(standinScript(QJsonObject{{"path", "/scripted/drop"}, {"drop", true}}));
    struct Case {
        const char *path;
        // With 0 the client's timeout is left untouched.
        int timeoutMs;
        HttpClient::Error error;
        int status;
        // A null pointer means that the body is not compared, as for the echo, whose text
        // describes the request.
        const char *body;
    } cases[] = {
        {"/echo", 0, HttpClient::NoError, 200, nullptr},
        {"/status/404", 0, HttpClient::NoError, 404, "status 404"},
        {"/status/500", 0, HttpClient::NoError, 500, "status 500"},
        {"/stall?ms=4000", 300, HttpClient::TimeoutError, 0, ""},
        {"/scripted/slow", 300, HttpClient::TimeoutError, 0, ""},
        {"/drop", 0, HttpClient::RemoteHostClosedError, 0, ""},
        {"/scripted/drop", 0, HttpClient::RemoteHostClosedError, 0, ""},
        {"http://127.0.0.1:1/closed", 0, HttpClient::ConnectionRefusedError, 0, ""},
    };
    for (const Case &c : cases) {
        auto out = std::make_shared<Outcome>();
        HttpClient client(QString(c.path).startsWith("http") ? QString(c.path) : standinUrl() + c.path);
        if (c.timeoutMs)
            client.setTimeout(c.timeoutMs);
        client.get(record(out), "UTF-8");
        ASSERT_TRUE(waitCalled(out)) << c.path;
        EXPECT_EQ(out->error, c.error) << c.path;
        EXPECT_EQ(out->status, c.status) << c.path;
        if (c.body) {
            EXPECT_EQ(out->body.toStdString(), c.body) << c.path;
        }
        EXPECT_EQ(out->thread, QThread::currentThread()) << c.path;
        // The condition is never true, so this simply lets 300 ms pass while events are handled.
        waitFor([] { return false; }, 300); // a second call would come in this time
        EXPECT_EQ(out->calls, 1) << c.path;
    }
}

// The error must not be delivered from within post(). A caller may therefore finish its own work
// after the call before its completion runs, whatever the reason for the failure.
TEST(HttpClient, FailuresBeforeSendingArriveFromTheEventLoop)
{
    struct Case {
        const char *name;
        std::function<void(HttpClient &)> build;
        const char *url;
        HttpClient::Error error;
    } cases[] = {
        {"missing file", [](HttpClient &c) { c.addFilePart("application/zip", "/nonexistent/x.zip", "file", "x.zip"); },
         "/upload/missing", HttpClient::FileReadError},
        {"no address", [](HttpClient &) {}, "", HttpClient::ProtocolUnknownError},
    };
    for (const Case &c : cases) {
        auto out = std::make_shared<Outcome>();
        HttpClient client(*c.url ? standinUrl() + c.url : QString());
        c.build(client);
        client.post(record(out), "UTF-8");
        EXPECT_EQ(out->calls, 0) << c.name; // not inside post()
        ASSERT_TRUE(waitCalled(out)) << c.name;
        EXPECT_EQ(out->error, c.error) << c.name;
        EXPECT_EQ(out->status, 0) << c.name;
    }
    // A file that cannot be read stops the whole request; it is not sent with the part left out.
    EXPECT_TRUE(logged("/upload/missing").isEmpty());
}

TEST(HttpClient, DeleteInsideCompletionIsSafe)
{
    auto out = std::make_shared<Outcome>();
    // Created with new because its completion deletes it. That delete is the last statement in the
    // lambda: the captured values may go away together with the client, so nothing may use them
    // afterwards.
    auto *client = new HttpClient(standinUrl() + "/echo");
    client->get([out, client](HttpClient::Error error, int status, const QString &) {
        ++out->calls;
        out->status = status;
        delete client;
    }, "UTF-8");
    ASSERT_TRUE(waitCalled(out));
    // Leaves time for a second completion to show itself once the client is gone.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(out->calls, 1);
    EXPECT_EQ(out->status, 200);
}

// The counterpart of LocalClientHandsItsRequestOver. Here the clients are deleted later, after the
// event loop has run and while the answers are pending, and then no callback may run. There the
// client goes out of scope right after the call, and the request continues.
TEST(HttpClient, DeletingAnOwnedClientEndsItsRequestSilently)
{
    // An earlier test also uses /stall, so the new requests are counted from here.
    const int before = logged("/stall").size();
    auto out = std::make_shared<Outcome>();
    auto chunks = std::make_shared<int>(0);
    auto *client = new HttpClient(standinUrl() + "/stall?ms=1500");
    client->get(record(out), "UTF-8");
    auto *loader = new HttpClient(standinUrl() + "/stall?ms=1500");
    // The download's final callback raises the same counter as record(), so one check on calls
    // covers both clients.
    loader->download({}, [chunks](const QByteArray &) { ++*chunks; },
                     [out](HttpClient::Error, int) { ++out->calls; });
    ASSERT_TRUE(waitFor([before] { return logged("/stall").size() == before + 2; })); // both pending
    delete client;
    delete loader;
    waitFor([] { return false; }, 2500); // past the stand-in's answer
    EXPECT_EQ(out->calls, 0);
    EXPECT_EQ(*chunks, 0);
}

// Neither client outlives its statement or block. The callbacks own their results through shared
// pointers, so they remain valid when the answers arrive later.
TEST(HttpClient, LocalClientHandsItsRequestOver)
{
    auto out = std::make_shared<Outcome>();
    {
        HttpClient client(standinUrl() + "/echo");
        client.addQueryParam("x", "1").get(record(out), "UTF-8");
    } // gone, the request goes on
    auto data = std::make_shared<QByteArray>();
    // Stays -1 until the download ends, then holds the HTTP status, or the negated error code,
    // which cannot be mistaken for 200.
    auto done = std::make_shared<int>(-1);
    HttpClient(standinUrl() + "/bytes?n=5000").download({}, [data](const QByteArray &c) { data->append(c); },
                                                        [done](HttpClient::Error e, int s) { *done = e ? -e : s; });
    ASSERT_TRUE(waitCalled(out));
    EXPECT_EQ(out->status, 200);
    ASSERT_TRUE(waitFor([done] { return *done != -1; }));
    EXPECT_EQ(*done, 200);
    EXPECT_EQ(*data, pattern(5000));
}

TEST(HttpClient, DownloadChunksReassembleTheBody)
{
    // 3145745 bytes: large enough to arrive in pieces, and the odd 17 bytes keep it from being a
    // multiple of a usual buffer size, so a lost tail would show.
    const int n = 3 * 1024 * 1024 + 17;
    auto data = std::make_shared<QByteArray>();
    auto chunks = std::make_shared<int>(0);
    auto lastTotal = std::make_shared<qint64>(0);
    // Empty until the final callback has run. It serves both as the result and as the flag by
    // which the chunk callback notices that it was called too late.
    auto outcome = std::make_shared<QList<int>>();
    auto *client = new HttpClient(standinUrl() + QString("/bytes?n=%1").arg(n));
    client->download(
        [lastTotal](qint64, qint64 total) { *lastTotal = total; },
        [data, chunks, outcome](const QByteArray &chunk) {
            EXPECT_TRUE(outcome->isEmpty()); // no chunk after done
            data->append(chunk);
            ++*chunks;
        },
        [outcome, client](HttpClient::Error error, int status) {
            outcome->append(error);
            outcome->append(status);
            // The final callback is the last one, so the client may be deleted in it; as in the
            // test above, nothing is used after the delete.
            delete client;
        });
    ASSERT_TRUE(waitFor([outcome] { return !outcome->isEmpty(); }, 30000));
    EXPECT_EQ(*outcome, QList<int>({0, 200}));
    // The total reported with the progress must be the full size of the body, not the bytes
    // received so far.
    EXPECT_EQ(*lastTotal, n);
    // How many chunks arrive depends on the socket's timing; their order may not.
    EXPECT_GE(*chunks, 1);
    EXPECT_EQ(*data, pattern(n));
}

// The two steps of resuming: HEAD tells the size and whether ranges are accepted, then a ranged
// GET fetches the remainder.
TEST(HttpClient, HeadAndRangedGetForResumableDownloads)
{
    auto headers = std::make_shared<QList<QPair<QByteArray, QByteArray>>>();
    // -1 means still waiting and -1000 stands for any error, so a failure ends the wait at once
    // and then fails the check for 200.
    auto status = std::make_shared<int>(-1);
    HttpClient(standinUrl() + "/bytes?n=9000").head(
        [headers, status](HttpClient::Error error, int s, const QList<QPair<QByteArray, QByteArray>> &h) {
            *status = error ? -1000 : s;
            *headers = h;
        });
    ASSERT_TRUE(waitFor([status] { return *status != -1; }));
    EXPECT_EQ(*status, 200);
    QByteArray length, ranges;
    for (const auto &h : *headers) {
        if (h.first.toLower() == "content-length")
            length = h.second;
        if (h.first.toLower() == "accept-ranges")
            ranges = h.second;
    }
    EXPECT_EQ(length, "9000");
    EXPECT_EQ(ranges, "bytes");

    auto data = std::make_shared<QByteArray>();
    auto done = std::make_shared<int>(-1);
    HttpClient ranged(standinUrl() + "/bytes?n=9000");
    // Both ends of a range are included, so this asks for 4500 bytes, the second half. The
    // pattern's byte 4500 is 15 while its first byte is 3, so a reply that started at the
    // beginning would not match.
    ranged.addHeader("Range", "bytes=4500-8999")
        .download({}, [data](const QByteArray &c) { data->append(c); },
                  [done](HttpClient::Error e, int s) { *done = e ? -e : s; });
    ASSERT_TRUE(waitFor([done] { return *done != -1; }));
    // 206 shows that the range was honoured; a server that ignores it answers 200 with the whole
    // body.
    EXPECT_EQ(*done, 206);
    EXPECT_EQ(*data, pattern(9000).mid(4500));
}

// Network managers belong to a thread. The test starts a request on a second thread and checks
// that it uses a manager of its own, completes there, and that the manager ends with the thread.
TEST(HttpClient, WorkerThreadRequestCompletesOnThatThread)
{
    QThread worker;
    worker.start();
    auto out = std::make_shared<Outcome>();
    // A QPointer turns null when its object is destroyed, which is how the end of the worker's
    // manager is seen below.
    QPointer<QNetworkAccessManager> workerManager;
    QNetworkAccessManager *guiManager = HttpClient::getManagerForThread();
    const QString url = standinUrl() + "/echo";
    // An object that lives on the worker thread. The queued call is run by the thread its context
    // belongs to, so moving it is what brings the lambda onto the worker.
    QObject context;
    context.moveToThread(&worker);
    QMetaObject::invokeMethod(&context, [&workerManager, out, url] {
        workerManager = HttpClient::getManagerForThread();
        auto *client = new HttpClient(url);
        client->get([out, client](HttpClient::Error e, int s, const QString &b) {
            record(out)(e, s, b);
            delete client;
        }, "UTF-8");
    }, Qt::QueuedConnection);
    ASSERT_TRUE(waitCalled(out));
    EXPECT_EQ(out->status, 200);
    EXPECT_EQ(out->thread, &worker);
    EXPECT_NE(workerManager.data(), guiManager);
    // The worker runs an event loop, so wait() alone would block for good; quit() has to come
    // first.
    worker.quit();
    worker.wait();
    EXPECT_TRUE(workerManager.isNull()); // went with its thread
    // The worker's end must not affect the manager of this thread.
    EXPECT_EQ(HttpClient::getManagerForThread(), guiManager);
}

namespace {

// The last request the second host (127.0.0.2) received for a case marker.
QJsonObject elsewhereCase(const QString &marker)
{
    // Overwritten on each match, so the latest request wins; an empty object means there was none.
    // The marker is matched as a substring, so no marker may be the beginning of another: "get-3"
    // would also find "get-302".
    QJsonObject found;
    for (const QJsonObject &r : elsewhereRequests())
        if (r.value("rawQuery").toString().contains("case=" + marker))
            found = r;
    return found;
}

QString redirectTo(const QString &target, int code)
{
    return standinUrl() + "/redirect?code=" + QString::number(code) + "&to="
        + QString::fromLatin1(QUrl::toPercentEncoding(target));
}

} // namespace

TEST(HttpClient, RedirectToAnotherHostCarriesNoCookies)
{
    // Installed for the stand-in's own host; the second host must never see them,
    // nor the caller's own Cookie header.
    HttpClient::setDefaultCookies("127.0.0.1", {{"ppinf", "secret-inf"}, {"gid", "g1"}});
    struct Case {
        const char *name;
        int code;
        bool post;
        // 307 and 308 repeat the request as it was, with method and body. After 301, 302 and 303 a
        // POST continues as a GET without its body.
        const char *arrivesAs; // method at the second host
        bool bodyKept;
    } cases[] = {
        {"get-302", 302, false, "GET", false},
        {"post-307", 307, true, "POST", true},
        {"post-308", 308, true, "POST", true},
        {"post-301", 301, true, "GET", false},
        {"post-302", 302, true, "GET", false},
        {"post-303", 303, true, "GET", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto out = std::make_shared<Outcome>();
        HttpClient client(redirectTo(elsewhereUrl() + "/echo?case=" + c.name, c.code));
        client.addHeader("Cookie", "own=caller-secret");
        if (c.post)
            client.setFormParam("appSessionToken=tok-1");
        if (c.post)
            client.post(record(out), "UTF-8");
        else
            client.get(record(out), "UTF-8");
        ASSERT_TRUE(waitCalled(out));
        EXPECT_EQ(out->error, HttpClient::NoError);
        EXPECT_EQ(out->status, 200);
        // Each row goes through /redirect exactly once, so the last entry is the first hop of the
        // current row.
        const QJsonObject hop = logged("/redirect").last();
        EXPECT_TRUE(header(hop, "Cookie").contains("ppinf=secret-inf")) << "the first hop is the cookies' host";
        const QJsonObject there = elsewhereCase(c.name);
        ASSERT_FALSE(there.isEmpty());
        // Covers the default cookies as well as the Cookie header the caller added.
        EXPECT_EQ(header(there, "Cookie"), "");
        EXPECT_EQ(there.value("method").toString(), c.arrivesAs);
        EXPECT_EQ(there.value("body").toString(), c.bodyKept ? "appSessionToken=tok-1" : "");
    }

    // Per hop, the other way round too: from the second host back to the first,
    // the cookies join at the hop that reaches their host.
    auto out = std::make_shared<Outcome>();
    HttpClient back(elsewhereUrl() + "/redirect?to="
                    + QString::fromLatin1(QUrl::toPercentEncoding(standinUrl() + "/echo?case=back")));
    back.get(record(out), "UTF-8");
    ASSERT_TRUE(waitCalled(out));
    EXPECT_EQ(out->status, 200);
    // The loop keeps the last /redirect request the second host logged, which is the one just
    // sent.
    QJsonObject first;
    for (const QJsonObject &r : elsewhereRequests())
        if (r.value("path").toString() == "/redirect")
            first = r;
    EXPECT_EQ(header(first, "Cookie"), "");
    EXPECT_TRUE(header(logged("/echo").last(), "Cookie").contains("ppinf=secret-inf"));
    // The default cookies are static and would otherwise accompany the requests of later tests to
    // this host.
    HttpClient::setDefaultCookies("127.0.0.1", {});
}

// With keepOnHost() a redirect within the host is followed, and one to another host ends the
// request with an error before anything is sent there. The 307 rows matter most, since that code
// would carry the form body along.
TEST(HttpClient, IdentityRequestsKeepToTheirHost)
{
    HttpClient::setDefaultCookies("127.0.0.1", {{"ppinf", "secret-inf"}});
    // Has to come before the requests whose log lines are counted below.
    captureLogs();
    struct Case {
        const char *name;
        bool otherHost;
        int code;
        HttpClient::Error error;
        int status;
    } cases[] = {
        {"same-302", false, 302, HttpClient::NoError, 200},
        {"same-307", false, 307, HttpClient::NoError, 200},
        {"other-302", true, 302, HttpClient::RedirectRefusedError, 0},
        {"other-307", true, 307, HttpClient::RedirectRefusedError, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The second host's log keeps growing across tests, so each row compares with the count at
        // its own start.
        const int before = elsewhereRequests().size();
        const QString target = (c.otherHost ? elsewhereUrl() : standinUrl()) + "/echo?case=" + c.name;
        auto out = std::make_shared<Outcome>();
        HttpClient client(redirectTo(target, c.code));
        client.keepOnHost().setFormParam("appSessionToken=tok-1");
        client.post(record(out), "UTF-8");
        ASSERT_TRUE(waitCalled(out));
        EXPECT_EQ(out->error, c.error);
        EXPECT_EQ(out->status, c.status);
        EXPECT_EQ(elsewhereRequests().size(), before) << "nothing reaches the other host";
        if (!c.otherHost) {
            const QJsonObject landed = logged("/echo").last();
            EXPECT_TRUE(landed.value("rawQuery").toString().contains(c.name));
            EXPECT_TRUE(header(landed, "Cookie").contains("ppinf=secret-inf"));
        }
    }
    // One line for each of the two rows that leave the host. The refusal for another port comes
    // after this check and is not counted.
    EXPECT_EQ(logCount("redirect to another host refused"), 2);
    // another port of the same address is another service
    auto out = std::make_shared<Outcome>();
    QUrl otherPort(standinUrl());
    otherPort.setPort(otherPort.port() == 1 ? 2 : 1);
    HttpClient client(redirectTo(otherPort.toString() + "/x", 302));
    client.keepOnHost().get(record(out), "UTF-8");
    ASSERT_TRUE(waitCalled(out));
    EXPECT_EQ(out->error, HttpClient::RedirectRefusedError);
    HttpClient::setDefaultCookies("127.0.0.1", {});
}

// Both requests use the same host and plain http; only the last argument of setDefaultCookies()
// decides whether the cookie is sent. The second half proves that its absence in the first is due
// to that flag.
TEST(HttpClient, SecureOnlyCookiesStayOffPlainHttp)
{
    HttpClient::setDefaultCookies("127.0.0.1", {{"ppinf", "secret-inf"}}, true);
    auto out = std::make_shared<Outcome>();
    HttpClient client(standinUrl() + "/echo?case=plain");
    client.get(record(out), "UTF-8");
    ASSERT_TRUE(waitCalled(out));
    EXPECT_EQ(header(logged("/echo").last(), "Cookie"), "");
    HttpClient::setDefaultCookies("127.0.0.1", {{"ppinf", "open-inf"}}, false);
    auto again = std::make_shared<Outcome>();
    HttpClient open(standinUrl() + "/echo?case=open");
    open.get(record(again), "UTF-8");
    ASSERT_TRUE(waitCalled(again));
    EXPECT_EQ(header(logged("/echo").last(), "Cookie"), "ppinf=open-inf");
    HttpClient::setDefaultCookies("127.0.0.1", {});
}

// A reply above the limit ends with an error and an empty body, not with a shortened text. The
// limit is the client's own if set, otherwise the shared one.
TEST(HttpClient, RepliesAboveTheSizeLimitAreRefused)
{
    captureLogs();
    const qint64 mib = 1024 * 1024;
    EXPECT_EQ(HttpClient::defaultMaxReplyBytes(), 8 * mib);
    struct Case {
        const char *name;
        qint64 size;
        qint64 ownLimit; // 0: the shared one
        HttpClient::Error error;
    } cases[] = {
        {"below the default", 7 * mib, 0, HttpClient::NoError},
        {"above the default", 9 * mib, 0, HttpClient::ReplyTooLargeError},
        {"above its own limit", 5000, 4096, HttpClient::ReplyTooLargeError},
        {"at its own limit", 4096, 4096, HttpClient::NoError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto out = std::make_shared<Outcome>();
        HttpClient client(standinUrl() + "/big?n=" + QString::number(c.size));
        if (c.ownLimit)
            client.setMaxReplyBytes(c.ownLimit);
        client.get(record(out), "UTF-8");
        ASSERT_TRUE(waitCalled(out, 30000));
        EXPECT_EQ(out->error, c.error);
        EXPECT_EQ(out->thread, QThread::currentThread());
        if (c.error == HttpClient::NoError) {
            EXPECT_EQ(out->body.size(), c.size);
            // The text closes as it should, so the end of the reply has arrived and not just the
            // right number of bytes.
            EXPECT_TRUE(out->body.endsWith("x\"}"));
        } else {
            EXPECT_TRUE(out->body.isEmpty());
        }
    }
    // Two rows exceed their limit; the request against the shared limit of 2048 follows after this
    // count.
    EXPECT_EQ(logCount("reply too large"), 2);

    // the shared limit is a setting of the program
    HttpClient::setDefaultMaxReplyBytes(2048);
    auto out = std::make_shared<Outcome>();
    HttpClient small(standinUrl() + "/big?n=3000");
    small.get(record(out), "UTF-8");
    ASSERT_TRUE(waitCalled(out));
    EXPECT_EQ(out->error, HttpClient::ReplyTooLargeError);

    // downloads stream and have no such limit
    auto done = std::make_shared<QList<int>>();
    // 16384 bytes will be received, eight times the shared limit of 2048 that is still in force.
    auto received = std::make_shared<qint64>(0);
    HttpClient file(standinUrl() + "/bytes?n=" + QString::number(4096 * 4));
    file.download({}, [received](const QByteArray &chunk) { *received += chunk.size(); },
                  [done](HttpClient::Error error, int status) { *done = {int(error), status}; });
    ASSERT_TRUE(waitFor([done] { return !done->isEmpty(); }, 30000));
    EXPECT_EQ(*done, QList<int>({0, 200}));
    EXPECT_EQ(*received, 4096 * 4);
    // Zero brings back the built-in 8 MiB, as the next line confirms, so later tests do not run
    // under the small limit.
    HttpClient::setDefaultMaxReplyBytes(0);
    EXPECT_EQ(HttpClient::defaultMaxReplyBytes(), 8 * mib);
}

TEST(HttpClient, AddressesThatAreNotPublicAreKnown)
{
    struct Case { const char *address; bool isPublic; } cases[] = {
        {"8.8.8.8", true}, {"1.1.1.1", true}, {"93.184.216.34", true}, {"172.32.0.1", true},
        {"100.128.0.1", true}, {"2001:4860:4860::8888", true}, {"2606:4700::1111", true},
        {"127.0.0.1", false}, {"127.255.255.254", false}, {"10.1.2.3", false}, {"172.16.0.1", false},
        {"172.31.255.255", false}, {"192.168.1.1", false}, {"169.254.169.254", false},
        {"100.64.0.1", false}, {"0.0.0.0", false}, {"224.0.0.1", false}, {"255.255.255.255", false},
        {"::1", false}, {"::", false}, {"fe80::1", false}, {"fc00::1", false}, {"fd12:3456::1", false},
        {"ff02::1", false}, {"::ffff:127.0.0.1", false}, {"::ffff:10.0.0.1", false},
        {"::ffff:8.8.8.8", true}, {"::127.0.0.1", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HttpClient::isPublicAddress(QHostAddress(QString::fromLatin1(c.address))), c.isPublic) << c.address;
    // An address that was never set must count as not public.
    EXPECT_FALSE(HttpClient::isPublicAddress(QHostAddress()));
}

TEST(HttpClient, PublicOnlyRequestsReachNoOtherLocalAddressOnAnyHop)
{
    captureLogs();
    const QUrl allowed(standinUrl());
    const auto onlyTheStandin = [allowed](const QUrl &url) {
        return url.host() == allowed.host() && url.port() == allowed.port();
    };
    const QString elsewhere = elsewhereUrl() + "/echo?case=";
    struct Case {
        const char *name;
        QString url;
        HttpClient::Error error;
        int status;
    } cases[] = {
        {"allowed host", standinUrl() + "/echo?case=allowed", HttpClient::NoError, 200},
        {"loopback", elsewhere + "loopback", HttpClient::AddressRefusedError, 0},
        {"name of loopback", "http://localhost:" + QString::number(allowed.port()) + "/echo",
         HttpClient::AddressRefusedError, 0},
        {"redirect to loopback", redirectTo(elsewhere + "redirect", 302), HttpClient::AddressRefusedError, 0},
        {"redirect 307 to loopback", redirectTo(elsewhere + "redirect307", 307), HttpClient::AddressRefusedError, 0},
        {"private", "http://10.255.255.1:9/x", HttpClient::AddressRefusedError, 0},
        {"link-local", "http://169.254.169.254/latest/meta-data", HttpClient::AddressRefusedError, 0},
        {"IPv6 loopback", "http://[::1]:" + QString::number(allowed.port()) + "/echo", HttpClient::AddressRefusedError, 0},
        {"redirect to a private address", redirectTo("http://192.168.0.1/", 302), HttpClient::AddressRefusedError, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = elsewhereRequests().size();
        auto out = std::make_shared<Outcome>();
        HttpClient client(c.url);
        client.publicAddressesOnly(onlyTheStandin).get(record(out), "UTF-8");
        ASSERT_TRUE(waitCalled(out));
        EXPECT_EQ(out->calls, 1);
        EXPECT_EQ(out->error, c.error);
        EXPECT_EQ(out->status, c.status);
        EXPECT_EQ(elsewhereRequests().size(), before) << "nothing reaches the other local service";
    }
    // Eight of the nine rows are refused, and each must leave at least one line.
    EXPECT_GE(logCount("address refused"), 8);
    // without the restriction the same address is reached: the test's peers are there
    const int before = elsewhereRequests().size();
    auto out = std::make_shared<Outcome>();
    HttpClient plain(elsewhere + "unrestricted");
    plain.get(record(out), "UTF-8");
    ASSERT_TRUE(waitCalled(out));
    EXPECT_EQ(out->status, 200);
    EXPECT_EQ(elsewhereRequests().size(), before + 1);
}
