#include "diagnostics/EmailReporter.h"

#include "account/LiveInfoManager.h"
#include "account/UserInfoManager.h"
#include "config/Logging.h"
#include "config/ServiceConfig.h"
#include "diagnostics/ZipThread.h"
#include "platform/os/osinfo/OsInfo.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/Util.h"
#include "quillon/BuildInfo.h"

#include <QDateTime>
#include <QFile>
#include <QStandardPaths>

namespace {

// Every byte but the unreserved ASCII ones as %XX with upper-case hex digits.
QString encoded(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(QByteArray(), QByteArray(), '%'));
}

} // namespace

struct EmailReporter::Upload {
    std::unique_ptr<HttpClient> client;
    QString zipPath;
};

EmailReporter::EmailReporter(QObject *parent)
    : QObject(parent)
{
}

EmailReporter::~EmailReporter()
{
    if (zipThread) {
        const QString path = zipThread->zipPath();
        delete zipThread; // stops the walk and waits for it
        zipThread = nullptr;
        QFile::remove(path);
    }
    for (Upload *upload : qAsConst(m_uploads)) {
        upload->client.reset(); // ends the request; its completion never runs
        QFile::remove(upload->zipPath);
        delete upload;
    }
}

void EmailReporter::report(const QString &contact, const QString &content, const QString &memo, int folders)
{
    flushAllLogs();
    const QString stem = QString::number(QDateTime::currentSecsSinceEpoch());
    // The archive holds settings and logs: it is made in the folder only this user
    // can read, never in the shared temporary folder.
    const QString zipPath = Util::getTempPath() + QStringLiteral("/ZyOrvenna_") + stem + QStringLiteral(".zip");

    QStringList list;
    if (folders & Configs)
        list.append(Util::getConfigsPath());
    if (folders & Dumps)
        list.append(Util::getDumpBasePath());
    if (folders & Logs)
        list.append(Util::getLogPath());

    if (zipThread) {
        const QString oldPath = zipThread->zipPath();
        delete zipThread; // stops the walk and waits for it
        zipThread = nullptr;
        if (oldPath != zipPath)
            QFile::remove(oldPath);
    }

    const quint64 serial = ++m_jobSerial;
    zipThread = new ZipThread(zipPath, list, this);
    ZipThread *job = zipThread;
    connect(job, &ZipThread::zipFinished, this, [=](bool status) {
        // A replaced job may have finished just before it was stopped: only the
        // current one uploads, so two quick reports send one archive.
        if (serial != m_jobSerial)
            return;
        if (status) {
            onZipFinished(content, contact, memo, stem, zipPath);
            return;
        }
        if (job->writeFailed()) {
            QFile::remove(zipPath);
            qCritical("failed to submit feedback %d", -1);
            emit reportFinished(Failed);
        }
    }, Qt::QueuedConnection);
    qInfo("[Feedback] report started folders=%d", folders);
    job->start(QThread::InheritPriority);
}

QString EmailReporter::feedbackAddress(const QString &content, const QString &contact, const QString &memo)
{
    const QString base = ServiceConfig::require(QStringLiteral("Diagnostics/feedbackBase"));
    if (base.isEmpty())
        return QString();
    const QString streamName = LiveInfoManager::GetInstance().streamName;
    return base + QStringLiteral("/upload/uploadLog")
        + QStringLiteral("?os=") + encoded(OsInfo::versionTriple())
        + QStringLiteral("&uid=") + QString::number(UserInfoManager::deviceUid())
        + QStringLiteral("&content=") + encoded(content)
        + QStringLiteral("&contact=") + encoded(contact)
        + QStringLiteral("&memo=") + encoded(memo)
        + QStringLiteral("&subject=") + encoded(QStringLiteral("Quillon"))
        + QStringLiteral("&v=") + encoded(QLatin1String(BuildInfo::kVersion))
        + QStringLiteral("&vinfo=") + encoded(streamName.isEmpty() ? QStringLiteral("暂未开播") : streamName)
        + QStringLiteral("&ChannelID=") + QLatin1String(BuildInfo::kChannelId)
        + QStringLiteral("&type=win");
}

void EmailReporter::onZipFinished(const QString &content, const QString &contact, const QString &memo,
                                  const QString &stem, const QString &zipPath)
{
    const QString address = feedbackAddress(content, contact, memo);
    if (address.isEmpty()) {
        QFile::remove(zipPath);
        qCritical("failed to submit feedback %d", int(HttpClient::ProtocolUnknownError));
        emit reportFinished(Failed);
        return;
    }

    auto *upload = new Upload;
    upload->zipPath = zipPath;
    upload->client.reset(new HttpClient(address));
    m_uploads.append(upload);
    HttpClient &client = *upload->client;
    client.addHeader(QStringLiteral("Accept"), QStringLiteral("*/*"))
        .addFilePart(QStringLiteral("application/zip"), zipPath, QStringLiteral("logfiles"),
                     stem + QStringLiteral("-All.zip"))
        .addFilePart(QStringLiteral("application/octet-stream"), Util::getAppLogFile(),
                     QStringLiteral("logfiles"), stem + QStringLiteral(".log"));
    qInfo("[Feedback] upload url=%s", qUtf8Printable(Util::redactEndpoint(address)));
    // The client is owned by this reporter: when the reporter goes first, the
    // request ends with it and this completion never runs.
    client.post([this, upload](HttpClient::Error error, int, const QString &) {
        finishUpload(upload, int(error));
    }, "UTF-8");
}

void EmailReporter::finishUpload(Upload *upload, int error)
{
    m_uploads.removeOne(upload);
    QFile::remove(upload->zipPath);
    delete upload; // deleting the client inside its own completion is safe

    Status status = Sent;
    if (error == HttpClient::OperationCanceledError) {
        status = Cancelled;
    } else if (error != HttpClient::NoError) {
        qCritical("failed to submit feedback %d", error);
        status = Failed;
    }
    emit reportFinished(status);
}
