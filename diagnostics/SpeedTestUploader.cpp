#include "diagnostics/SpeedTestUploader.h"

#include "account/LiveInfoManager.h"
#include "config/AppConfig.h"
#include "config/ServiceConfig.h"
#include "diagnostics/Pingback.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/Util.h"

#include <QDateTime>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTemporaryFile>

#include <cstdlib>

namespace {

// The upload body: the network stack may try to rewind it for a retry, which
// would count the same bytes twice; a second pass from the start is refused.
class OneShotFile : public QFile
{
public:
    using QFile::QFile;
    bool seek(qint64 pos) override
    {
        if (pos == 0 && this->pos() > 0)
            return false;
        return QFile::seek(pos);
    }
};

} // namespace

SpeedTestUploader::SpeedTestUploader(QNetworkAccessManager *manager, int seconds, QObject *parent)
    : QObject(parent)
    , networkManager(manager)
    , testSeconds(seconds)
{
    deadlineTimer.setSingleShot(true);
    connect(&deadlineTimer, &QTimer::timeout, this, &SpeedTestUploader::onTimeout);
}

SpeedTestUploader::~SpeedTestUploader()
{
    testing = false;
    delete lookupClient;
    lookupClient = nullptr;
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        reply = nullptr;
    }
}

int SpeedTestUploader::verdict(int averageKbps, int bitrate)
{
    const int threshold = bitrate > 0 ? bitrate : 3000;
    if (averageKbps >= threshold)
        return 3;
    if (averageKbps >= threshold / 3)
        return 2;
    return averageKbps > 0 ? 1 : 0;
}

void SpeedTestUploader::start()
{
    ++m_run;
    testing = true;
    if (!LiveInfoManager::GetInstance().speedTest) {
        // Not offered for this account: end the test instead of leaving the dialog
        // waiting for a verdict that never comes.
        fail("not offered");
        return;
    }
    speedTest(LiveInfoManager::GetInstance().wsUrl, 3);
}

void SpeedTestUploader::fail(const char *reason)
{
    qWarning("[NetworkTest] test failed reason=%s", reason);
    release();
    // Queued: start() may be running inside the dialog's own state change. A stop
    // or a new start in between makes this ending stale.
    const quint64 run = m_run;
    QMetaObject::invokeMethod(this, [this, run] {
        if (run == m_run)
            emit finished(-1);
    }, Qt::QueuedConnection);
}

void SpeedTestUploader::speedTest(const QString &wsUrl, int ipCount)
{
    delete lookupClient;
    lookupClient = nullptr;
    const QString address = ServiceConfig::require(QStringLiteral("Diagnostics/cdnLookupUrl"));
    if (address.isEmpty()) {
        fail("no lookup address");
        return;
    }
    lookupClient = new HttpClient(address);
    lookupClient->addHeader(QStringLiteral("WS_URL"), wsUrl)
        .addHeader(QStringLiteral("WS_RETIP_NUM"), QString::number(ipCount))
        .addHeader(QStringLiteral("WS_URL_TYPE"), QStringLiteral("1"));
    HttpClient *client = lookupClient;
    client->get([this, client](HttpClient::Error error, int httpStatus, const QString &body) {
        if (client == lookupClient)
            lookupClient = nullptr;
        delete client; // safe inside its own completion
        onLookupFinished(int(error), httpStatus, body);
    }, "UTF-8");
}

void SpeedTestUploader::onLookupFinished(int error, int httpStatus, const QString &body)
{
    if (error != 0 || httpStatus != 200) {
        testing = false;
        qWarning("Fetch CDN ip fail, url:%s, WS_URL:%s",
                 qUtf8Printable(Util::redactEndpoint(ServiceConfig::value(QStringLiteral("Diagnostics/cdnLookupUrl")))),
                 qUtf8Printable(Util::redactEndpoint(LiveInfoManager::GetInstance().wsUrl)));
        emit finished(-1);
        return;
    }
    nodeIps = body.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A line of only white space is no address either.
    for (int i = nodeIps.size() - 1; i >= 0; --i) {
        if (nodeIps[i].trimmed().isEmpty())
            nodeIps.removeAt(i);
    }
    if (nodeIps.isEmpty()) {
        fail("no node");
        return;
    }

    const QString filePath = makeTestFile();
    if (filePath.isEmpty()) {
        fail("no test file");
        return;
    }
    qDebug("Selected file for upload: %s Size: %lld", qUtf8Printable(filePath), kTestFileBytes);

    std::srand(unsigned(QDateTime::currentSecsSinceEpoch()));
    const QString node = nodeIps[std::rand() % nodeIps.size()].trimmed();
    QString url = LiveInfoManager::GetInstance().wsST;
    url.replace(QStringLiteral("$IP$"), node, Qt::CaseSensitive);
    totalBytes = kTestFileBytes;
    upload(url, filePath);
}

QString SpeedTestUploader::makeTestFile()
{
    // Our own payload of random bytes, never a file of the program folder that
    // happens to have the right size: what leaves the machine is known to be ours.
    m_testFile.reset(new QTemporaryFile(Util::getTempPath() + QStringLiteral("/speedtest-XXXXXX.bin")));
    if (!m_testFile->open()) {
        m_testFile.reset();
        return QString();
    }
    QByteArray chunk(65536, Qt::Uninitialized);
    for (qint64 written = 0; written < kTestFileBytes; written += chunk.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        if (m_testFile->write(chunk) != chunk.size()) {
            m_testFile.reset();
            return QString();
        }
    }
    if (!m_testFile->flush()) {
        m_testFile.reset();
        return QString();
    }
    return m_testFile->fileName();
}

void SpeedTestUploader::upload(const QString &url, const QString &filePath)
{
    auto *file = new OneShotFile(filePath);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        fail("test file unreadable");
        return;
    }
    auto *body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("multipart/form-data"));
    part.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
    part.setBodyDevice(file);
    file->setParent(body);
    body->append(part);

    sentBytes = 0;
    lastProgressMs = 0;
    steadySentBytes = -1;
    steadyMs = 0;
    totalBytes = file->size();
    deadlineTimer.setInterval(testSeconds * 1000);

    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    // The peer's certificate is checked as for every other request: a measurement
    // must not be a way to send data to whoever answers on the path.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_1OrLater);
    request.setSslConfiguration(tls);
    qInfo("Start upload speed test, url:%s, filepath:%s", qUtf8Printable(Util::redactEndpoint(url)),
          qUtf8Printable(filePath));

    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    reply = networkManager->post(request, body);
    body->setParent(reply);
    connect(reply, &QNetworkReply::uploadProgress, this, &SpeedTestUploader::onUploadProgress);
    connect(reply, &QNetworkReply::finished, this, &SpeedTestUploader::onReplyFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &SpeedTestUploader::onReplyError);
    elapsedTimer.start();
    deadlineTimer.start();
}

void SpeedTestUploader::onUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0)
        return;
    const qint64 now = elapsedTimer.elapsed();
    if (total > 0)
        totalBytes = total;
    if (now > lastProgressMs) {
        qDebug("interval bytes=%lld ms=%lld kbps=%lld", sent - sentBytes, now - lastProgressMs,
               (sent - sentBytes) * 8 / (now - lastProgressMs));
    }
    qDebug("uploaded %lld total %lld elapsed %lld", sent, total, now);
    lastProgressMs = now;
    sentBytes = sent;
    if (steadySentBytes < 0 && now >= kSteadyAfterMs) {
        steadySentBytes = sent;
        steadyMs = now;
    }
    if (now >= qint64(testSeconds) * 1000) {
        qDebug("elapsed >= %d * 1000", testSeconds);
        if (testing)
            finishTest();
        stop();
    }
}

void SpeedTestUploader::onReplyFinished()
{
    qDebug("onFinished sent=%lld elapsed=%lld", sentBytes, elapsedTimer.isValid() ? elapsedTimer.elapsed() : 0);
    if (testing)
        finishTest(true);
    stop();
}

void SpeedTestUploader::onTimeout()
{
    qDebug("timeout");
    if (testing)
        finishTest();
    stop();
}

void SpeedTestUploader::onReplyError(QNetworkReply::NetworkError code)
{
    qWarning("Push CDN test error, %d", int(code));
    if (testing)
        finishTest();
    stop();
}

void SpeedTestUploader::finishTest(bool answered)
{
    const qint64 elapsed = elapsedTimer.isValid() ? elapsedTimer.elapsed() : 0;
    int average = sentBytes > 0 && elapsed > 0 ? int(sentBytes * 8.0 / double(elapsed)) : 0;
    // "Sent" counts what the socket took, and its buffer takes a burst at once that may
    // not have left the machine when the test ends: counted in, a slow link measured
    // twice its speed. Once the buffer is full the socket takes bytes only as fast as the
    // link delivers them, so without the server's answer (which says it had every byte)
    // the rate is that of the steady part, from the first report past the burst on.
    if (!answered && steadySentBytes >= 0 && steadySentBytes < totalBytes && elapsed > steadyMs)
        average = int(double(sentBytes - steadySentBytes) * 8.0 / double(elapsed - steadyMs));
    qDebug("avgSpeed %d", average);
    // The verdict ends the measurement: the other three endings only log now.
    testing = false;
    const int level = verdict(average, AppConfig::bitrate());
    qInfo("[NetworkTest] verdict level=%d kbps=%d", level, average);
    emit finished(level);
    if (Pingback *pingback = Pingback::instance())
        pingback->send(QStringLiteral("network_detect"), -1, QJsonObject{{"speed", QString::number(average)}});
}

void SpeedTestUploader::stop()
{
    ++m_run;
    release();
}

void SpeedTestUploader::release()
{
    testing = false;
    if (reply) {
        QNetworkReply *running = reply;
        reply = nullptr;
        running->disconnect(this);
        if (running->isRunning())
            running->abort();
        running->deleteLater();
    }
    deadlineTimer.stop();
    delete lookupClient;
    lookupClient = nullptr;
    m_testFile.reset();
}
