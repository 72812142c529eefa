#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class HttpClient;
class ZipThread;

// Sends a feedback report: the texts in the address, and as two file parts a ZIP
// archive of the chosen folders and the current application log. The archive is
// built by a ZipThread in the private temporary folder and removed once the upload
// has ended. One archive job at a time: a new report replaces the one still zipping.
class EmailReporter : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Sent = 0,      // the HTTP client reported no error
        Failed = 1,    // any other error, also an archive that could not be written
        Cancelled = 2, // the HTTP client reported its error value 5
    };
    Q_ENUM(Status)

    // Folder flags of report(), in archive order Configs, Dumps, Logs
    enum Folder { Logs = 1, Configs = 2, Dumps = 4, AllFolders = 7 };

    explicit EmailReporter(QObject *parent = nullptr);
    // A pending upload ends without a result; its archive is removed.
    ~EmailReporter() override;

    void report(const QString &contact, const QString &content, const QString &memo, int folders);

    // The feedback endpoint with its query, as the upload sends it; empty when the
    // feedback server is not configured.
    static QString feedbackAddress(const QString &content, const QString &contact, const QString &memo);

signals:
    void reportFinished(EmailReporter::Status status);

private:
    struct Upload;

    void onZipFinished(const QString &content, const QString &contact, const QString &memo,
                       const QString &stem, const QString &zipPath);
    void finishUpload(Upload *upload, int error);

    ZipThread *zipThread = nullptr; // child; the archive job of the report in progress
    quint64 m_jobSerial = 0;        // tells a replaced job's late result from the current one
    QList<Upload *> m_uploads;      // owned; each ends in finishUpload or with the reporter
};
