#pragma once

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>

class HttpClient;
class QNetworkAccessManager;
class QTemporaryFile;

// Measures the upload rate to a node of the content delivery network: asks the
// CDN's IP-lookup service for node addresses, uploads a test file to one of them
// for at most testSeconds, and reports a verdict against the configured bitrate.
// Everything runs on the GUI thread with the asynchronous network classes.
class SpeedTestUploader : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kTestFileBytes = 4194304; // within the 3 MiB to 6 MiB window

    SpeedTestUploader(QNetworkAccessManager *manager, int seconds, QObject *parent = nullptr);
    ~SpeedTestUploader() override;

    void start();
    void stop();
    bool isTesting() const { return testing; }

    // 3 good, 2 fair, 1 poor, 0 nothing measurable; bitrate <= 0 means 3000 kbit/s.
    static int verdict(int averageKbps, int bitrate);

signals:
    // -1: the test could not run (lookup failed, no node, no test file)
    void finished(int level);

private:
    void speedTest(const QString &wsUrl, int ipCount);
    void onLookupFinished(int error, int httpStatus, const QString &body);
    void upload(const QString &url, const QString &filePath);
    void onUploadProgress(qint64 sent, qint64 total);
    void onReplyFinished();
    void onTimeout();
    void onReplyError(QNetworkReply::NetworkError code);
    // answered: the server's reply ended the upload, so it took every byte sent.
    void finishTest(bool answered = false);
    void fail(const char *reason);
    void release(); // stop() without ending a queued failure
    QString makeTestFile();

    bool testing = false;
    HttpClient *lookupClient = nullptr; // owned; the lookup in progress
    QStringList nodeIps;
    QNetworkAccessManager *networkManager = nullptr; // the GUI thread's, not owned
    QNetworkReply *reply = nullptr;
    QTimer deadlineTimer;
    QElapsedTimer elapsedTimer;
    qint64 lastProgressMs = 0;
    qint64 sentBytes = 0;
    qint64 totalBytes = 0;
    // The socket's buffer has taken its first burst by then.
    static constexpr qint64 kSteadyAfterMs = 1000;
    // The first progress report from kSteadyAfterMs on: bytes handed over and when.
    qint64 steadySentBytes = -1;
    qint64 steadyMs = 0;
    int testSeconds = 5;
    quint64 m_run = 0; // counts starts and stops
    std::unique_ptr<QTemporaryFile> m_testFile; // our own payload, in the private temporary folder
};
