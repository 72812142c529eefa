#pragma once

#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace updater {

struct DownloadPart
{
    qint64 start = 0;   // first byte
    qint64 end = -1;    // last byte, inclusive
    qint64 written = 0; // bytes written so far
    QPointer<QNetworkReply> reply;
};

// One installer download: a HEAD probe, then four ranged requests written at their
// offsets when the server takes ranges and the file is large enough, else one
// request. Ends once, with fileReady or error; the owner deletes it after that.
class Downloader : public QObject
{
    Q_OBJECT
public:
    explicit Downloader(QObject *parent = nullptr);
    ~Downloader() override;

    void setUrl(const QUrl &value) { url = value; }
    // The GUI thread's manager; null makes one owned by the downloader.
    void setManager(QNetworkAccessManager *value) { manager = value; }
    void setFileName(const QString &name) { file.setFileName(name); }
    QString fileName() const { return file.fileName(); }

    void start();
    void cancel();

    static constexpr int kProbeTimeoutMs = 15000;
    static constexpr int kSingleTimeoutMs = 300000;
    static constexpr int kPartTimeoutMs = 180000;
    // Far above any installer: a server that announces or sends more is not sending one,
    // and the file it would size is not made.
    static constexpr qint64 kMaxInstallerBytes = qint64(1) << 30;

signals:
    void progress(int percent);
    void error(const QString &message);
    void fileReady(const QString &filename);

private:
    QNetworkRequest makeRequest() const;
    void armTimeout(QNetworkReply *r, int ms);
    bool openTarget(qint64 size);
    void onProbeFinished();
    void startSingle();
    void onSingleData();
    void onSingleFinished();
    void startRanged(qint64 length);
    bool writePart(int index, const QByteArray &data);
    void onPartData(int index);
    void onPartFinished(int index);
    QString partFault(int index, QNetworkReply *r) const;
    void updateProgress();
    void fail(const QString &message);
    void stopRequests();
    void dropFile();
    bool ended() const { return failed.load() || cancelled.load(); }

    QUrl url;
    QFile file;
    QNetworkAccessManager *manager = nullptr;
    QList<DownloadPart> parts;
    QPointer<QNetworkReply> reply; // the probe, then the single request
    int maxParts = 4;
    qint64 minPartSize = 4194304;
    qint64 totalSize = 0;
    int partCount = 0;
    std::atomic<int> finishedParts{0};
    std::atomic<qint64> receivedBytes{0};
    int lastPercent = -1;
    std::atomic<int> failed{0};
    std::atomic<int> cancelled{0};

    qint64 singleWritten = 0;
    qint64 singleExpected = -1; // Content-Length of the single reply, -1 unknown
    bool ownsManager = false;
    bool created = false;   // the target file is ours to remove
    bool completed = false; // fileReady was emitted: the file is the owner's now
};

} // namespace updater
