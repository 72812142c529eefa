/*
 * Downloads an installer to a file, in parallel ranges when the server allows it and the file is
 * large enough, otherwise in one request. A HEAD probe picks the way; both ways write through the
 * same file object and end in either fileReady or error. The failed and cancelled flags let one
 * outcome through, and whichever is set first stops the requests and removes the file. Requests
 * are stopped before the file is dropped, so that no late data reaches a closed file.
 */
#include "core/updater/Downloader.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <util/base.h>

#include <algorithm>

namespace updater {

namespace {

QString replyText(QNetworkReply *r)
{
    const QString text = r ? r->errorString() : QString();
    return text.isEmpty() ? QStringLiteral("Download failed") : text;
}

// "bytes <first>-<last>/<total>" of a 206 answer; false when it is anything else.
bool parseContentRange(const QByteArray &header, qint64 *first, qint64 *last, qint64 *total)
{
    const QByteArray h = header.trimmed();
    if (!h.startsWith("bytes "))
        return false;
    const QByteArray rest = h.mid(6).trimmed();
    // For "bytes 33-65/100" the results are 33, 65 and 100. An empty number is refused, and so is
    // a total of "*", which doesn't convert.
    const int dash = rest.indexOf('-');
    const int slash = rest.indexOf('/');
    if (dash <= 0 || slash <= dash + 1)
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    *first = rest.left(dash).toLongLong(&ok1);
    *last = rest.mid(dash + 1, slash - dash - 1).toLongLong(&ok2);
    *total = rest.mid(slash + 1).toLongLong(&ok3);
    return ok1 && ok2 && ok3;
}

} // namespace

Downloader::Downloader(QObject *parent)
    : QObject(parent)
{
}

Downloader::~Downloader()
{
    // Comes first, so no reply can call into this object while it is being destroyed.
    stopRequests();
    // Gone before its end (the updater went away): leave no half file behind.
    if (!completed)
        dropFile();
}

QNetworkRequest Downloader::makeRequest() const
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Byte counts and ranges must refer to the file itself, never to a compressed
    // form of it; asking for identity also keeps Qt from inflating the body.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

// Limits the whole duration of the request, not the silence between data. The abort makes the
// reply report an error and finish, so a time-out takes the same path as other network errors. The
// timer is a child of the reply and goes with it.
void Downloader::armTimeout(QNetworkReply *r, int ms)
{
    auto *timer = new QTimer(r);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, r, [r] {
        if (r->isRunning())
            r->abort();
    });
    timer->start(ms);
}

void Downloader::start()
{
    if (!manager) {
        manager = new QNetworkAccessManager(this);
        ownsManager = true;
    }
    reply = manager->head(makeRequest());
    armTimeout(reply, kProbeTimeoutMs);
    connect(reply, &QNetworkReply::finished, this, &Downloader::onProbeFinished);
}

void Downloader::onProbeFinished()
{
    if (ended())
        return;
    QNetworkReply *r = reply;
    // Cleared before the next step because startSingle puts its own request here. The probe's
    // reply is deleted later, since this runs inside its signal.
    reply = nullptr;
    if (!r)
        return;
    r->deleteLater();

    bool ok = false;
    const qint64 length = r->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    const bool ranges = r->rawHeader("Accept-Ranges").trimmed().toLower() == "bytes";
    // A failed probe isn't fatal: some servers refuse HEAD or give no length, yet still serve the
    // file to a plain GET.
    if (r->error() != QNetworkReply::NoError || !ok || length <= 0) {
        startSingle();
        return;
    }
    if (length > kMaxInstallerBytes) {
        fail(QStringLiteral("Error in download file: %1").arg(QStringLiteral("%1 bytes announced").arg(length)));
        return;
    }
    totalSize = length;
    // A file too small for two parts of the minimum size isn't worth splitting, and goes as one
    // request even if the server takes ranges.
    const qint64 n = std::min<qint64>(maxParts, std::max<qint64>(1, length / minPartSize));
    if (ranges && n >= 2)
        startRanged(length);
    else
        startSingle();
}

// Creates the target with the given size. On failure it has already cleaned up and emitted error,
// so the caller just returns.
bool Downloader::openTarget(qint64 size)
{
    // An installer of the same name from an earlier run is replaced; the new file
    // is created afresh so nothing already there (a link, another's file) is reused.
    if (QFile::exists(file.fileName()) || QFileInfo(file.fileName()).isSymLink())
        QFile::remove(file.fileName());
    // NewOnly makes the open fail if the name exists again after the removal. The size is set up
    // front so that parts can be written at their offsets in any order.
    const bool opened = file.open(QIODevice::ReadWrite | QIODevice::NewOnly)
                        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                        && file.resize(size);
    // Taken from the open state, not from opened: if setting permissions or size failed, the file
    // exists and dropFile must remove it; if the open failed, whatever has that name isn't ours.
    created = file.isOpen();
    if (opened)
        return true;
    const QString message = QStringLiteral("Error opening file: %1").arg(file.errorString());
    // Set before the cleanup, so a later call to fail finds the flag taken and sends no second
    // error.
    failed.store(1);
    stopRequests();
    dropFile();
    emit error(message);
    return false;
}

void Downloader::startSingle()
{
    // Zero turns updateProgress off; in this mode progress comes from the reply's own signal, and
    // stays silent while the total is unknown.
    totalSize = 0;
    if (!openTarget(0))
        return;
    singleWritten = 0;
    singleExpected = -1;
    QNetworkReply *r = manager->get(makeRequest());
    reply = r;
    armTimeout(r, kSingleTimeoutMs);
    connect(r, &QNetworkReply::readyRead, this, &Downloader::onSingleData);
    connect(r, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (total <= 0 || ended())
            return;
        emit progress(int(std::clamp<qint64>(received * 100 / total, 0, 100)));
    });
    connect(r, &QNetworkReply::errorOccurred, this, [this, r](QNetworkReply::NetworkError) {
        if (cancelled.load())
            return;
        fail(QStringLiteral("Error in download file: %1").arg(replyText(r)));
    });
    connect(r, &QNetworkReply::finished, this, &Downloader::onSingleFinished);
}

void Downloader::onSingleData()
{
    if (ended() || !reply)
        return;
    const QByteArray data = reply->readAll();
    if (data.isEmpty())
        return;
    // Checked before writing, because the probe may have given no length and the limit then has to
    // hold against the data itself.
    if (singleWritten + data.size() > kMaxInstallerBytes) {
        fail(QStringLiteral("Error in download file: %1").arg(QStringLiteral("more than %1 bytes").arg(kMaxInstallerBytes)));
        return;
    }
    if (file.write(data) != data.size()) {
        fail(QStringLiteral("Error writing file: %1").arg(file.errorString()));
        return;
    }
    singleWritten += data.size();
}

void Downloader::onSingleFinished()
{
    if (ended() || !reply)
        return;
    QNetworkReply *r = reply;
    // Fetches what arrived since the last readyRead. That write can fail and end the download, so
    // the state is tested again before going on.
    onSingleData();
    if (ended())
        return;
    if (r->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("Error in download file: %1").arg(replyText(r)));
        return;
    }
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Replies of other schemes, such as file, carry no HTTP status and would read as 0.
    if (r->url().scheme().startsWith(QLatin1String("http")) && (status < 200 || status > 299)) {
        fail(QStringLiteral("Error in download file: %1").arg(QStringLiteral("HTTP status %1").arg(status)));
        return;
    }
    // A connection that ends early can look like a finished reply; only a body of
    // the announced length is the installer.
    bool ok = false;
    const qint64 announced = r->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    // With 1000 bytes announced and 900 written the download fails. Without a usable
    // Content-Length there is nothing to compare and the body is accepted as it is.
    if (ok && announced != singleWritten) {
        fail(QStringLiteral("Error in download file: %1")
                 .arg(QStringLiteral("received %1 of %2 bytes").arg(singleWritten).arg(announced)));
        return;
    }
    if (!file.flush()) {
        fail(QStringLiteral("Error writing file: %1").arg(file.errorString()));
        return;
    }
    file.close();
    reply = nullptr;
    r->deleteLater();
    // Closed and marked complete before the signal: the receiver can open the file, and the
    // destructor leaves it in place.
    completed = true;
    emit fileReady(file.fileName());
}

// The list is filled before the first request starts, so handlers can find their part by index.
void Downloader::startRanged(qint64 length)
{
    if (!openTarget(length))
        return;
    const qint64 chunk = length / maxParts;
    parts.clear();
    for (int i = 0; i < maxParts; ++i) {
        DownloadPart part;
        part.start = i * chunk;
        // Ends are inclusive, as in the Range header, and the last part takes the remainder. A
        // length of 100 in 3 parts gives 0-32, 33-65 and 66-99.
        part.end = (i == maxParts - 1) ? length - 1 : part.start + chunk - 1;
        parts.append(part);
    }
    partCount = parts.size();
    for (int i = 0; i < partCount; ++i) {
        QNetworkRequest request = makeRequest();
        request.setRawHeader("Range", QByteArray("bytes=") + QByteArray::number(parts[i].start)
                                          + '-' + QByteArray::number(parts[i].end));
        QNetworkReply *r = manager->get(request);
        parts[i].reply = r;
        armTimeout(r, kPartTimeoutMs);
        connect(r, &QNetworkReply::readyRead, this, [this, i] { onPartData(i); });
        connect(r, &QNetworkReply::errorOccurred, this, [this, i](QNetworkReply::NetworkError) {
            if (cancelled.load())
                return;
            // The index is checked because stopRequests empties the list when another part has
            // failed.
            fail(partFault(i, i < parts.size() ? parts[i].reply.data() : nullptr));
        });
        connect(r, &QNetworkReply::finished, this, [this, i] { onPartFinished(i); });
    }
}

QString Downloader::partFault(int index, QNetworkReply *r) const
{
    return QStringLiteral("Error in download (part %1): %2").arg(index + 1).arg(replyText(r));
}

// Writes one block at the part's next position. False means fail has run and emptied the list, so
// the caller must not touch its part again.
bool Downloader::writePart(int index, const QByteArray &data)
{
    DownloadPart &part = parts[index];
    if (data.isEmpty())
        return true;
    QNetworkReply *r = part.reply;
    // Only an answer to exactly the range asked for may be written at its offset:
    // a server that ignores Range (200) or shifts it would mix bytes of other parts.
    const int status = r ? r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    qint64 first = 0, last = 0, total = 0;
    // The total must also equal the probe's length; a file replaced on the server in between would
    // otherwise be stitched together from two versions.
    if (status != 206 || !parseContentRange(r->rawHeader("Content-Range"), &first, &last, &total)
        || first != part.start || last != part.end || total != totalSize) {
        fail(QStringLiteral("Error in download (part %1): %2")
                 .arg(index + 1)
                 .arg(QStringLiteral("unexpected answer to a range request (status %1)").arg(status)));
        return false;
    }
    // For the range 33-65 with 10 bytes written, 23 are left. One more would overwrite the start
    // of the next part.
    const qint64 room = part.end - part.start + 1 - part.written;
    if (data.size() > room) {
        fail(QStringLiteral("Error in download (part %1): %2")
                 .arg(index + 1)
                 .arg(QStringLiteral("more data than the range")));
        return false;
    }
    // All parts share one file position and their data arrives interleaved, so each write has to
    // seek first. In the same example it goes to 43.
    if (!file.seek(part.start + part.written)) {
        fail(QStringLiteral("Seek failed: %1").arg(file.errorString()));
        return false;
    }
    const qint64 n = file.write(data);
    if (n != data.size()) {
        fail(QStringLiteral("Write failed: %1").arg(file.errorString()));
        return false;
    }
    part.written += n;
    receivedBytes += n;
    return true;
}

void Downloader::onPartData(int index)
{
    if (ended() || index < 0 || index >= parts.size() || !parts[index].reply)
        return;
    if (!writePart(index, parts[index].reply->readAll()))
        return;
    updateProgress();
}

void Downloader::onPartFinished(int index)
{
    if (ended() || index < 0 || index >= parts.size() || !parts[index].reply)
        return;
    QNetworkReply *r = parts[index].reply;
    if (!writePart(index, r->readAll()))
        return;
    // Tested before the length, so a broken connection is reported with its own error text and not
    // as a short part.
    if (r->error() != QNetworkReply::NoError) {
        fail(partFault(index, r));
        return;
    }
    DownloadPart &part = parts[index];
    if (part.written != part.end - part.start + 1) {
        fail(QStringLiteral("Error in download (part %1): %2")
                 .arg(index + 1)
                 .arg(QStringLiteral("received %1 of %2 bytes")
                          .arg(part.written)
                          .arg(part.end - part.start + 1)));
        return;
    }
    // A part without a reply is finished: further signals for it return at the guard, and
    // stopRequests passes over it.
    part.reply = nullptr;
    r->deleteLater();
    ++finishedParts;
    updateProgress();
    // Parts end in any order; the one that brings the count to partCount closes the file and
    // reports it.
    if (finishedParts.load() < partCount)
        return;
    if (!file.flush()) {
        fail(QStringLiteral("Write failed: %1").arg(file.errorString()));
        return;
    }
    file.close();
    completed = true;
    emit fileReady(file.fileName());
}

void Downloader::updateProgress()
{
    if (totalSize <= 0)
        return;
    const int percent = int(std::clamp<qint64>(receivedBytes.load() * 100 / totalSize, 0, 100));
    // Many blocks fall within one percent: at 58 and 59 of 200 bytes the value is 29 both times,
    // and one signal is sent.
    if (percent == lastPercent)
        return;
    lastPercent = percent;
    emit progress(percent);
}

void Downloader::fail(const QString &message)
{
    if (cancelled.load())
        return;
    int expected = 0;
    // Several parts can fail together, but the exchange succeeds for the first alone, so one error
    // goes out. It is emitted last, when requests and file are already cleared away.
    if (!failed.compare_exchange_strong(expected, 1))
        return;
    stopRequests();
    dropFile();
    blog(LOG_WARNING, "[Updater] download failed: %s", qUtf8Printable(message));
    emit error(message);
}

void Downloader::cancel()
{
    // After a failure the error has been sent already, so a cancel adds nothing.
    if (failed.load())
        return;
    int expected = 0;
    if (!cancelled.compare_exchange_strong(expected, 1))
        return;
    stopRequests();
    dropFile();
    emit error(QStringLiteral("Download canceled by user"));
}

void Downloader::stopRequests()
{
    auto stop = [this](QNetworkReply *r) {
        if (!r)
            return;
        // Must come before abort, which emits errorOccurred and finished at once and would lead
        // back into this object's handlers.
        disconnect(r, nullptr, this, nullptr);
        // A reply that is reporting its own error is ending already.
        if (r->isRunning() && r->error() == QNetworkReply::NoError)
            r->abort();
        // Not deleted directly, because this can run inside a signal of the same reply.
        r->deleteLater();
    };
    stop(reply);
    reply = nullptr;
    for (DownloadPart &part : parts)
        stop(part.reply);
    parts.clear();
}

void Downloader::dropFile()
{
    if (file.isOpen())
        file.close();
    // The created flag limits the removal to a file this object opened, and clearing it makes a
    // second call do nothing.
    if (created && QFile::exists(file.fileName()))
        file.remove();
    created = false;
}

} // namespace updater
