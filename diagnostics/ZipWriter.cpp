/*
 * Streams entries into a ZIP archive through minizip, whose file access is redirected to a QFile
 * by a table of callbacks. The public add methods all lead to addEntry, which asks fits for room
 * by a worst-case estimate before anything is written, then opens the entry, deflates the data
 * chunk by chunk and closes the entry. Two flags in Archive last for the writer's lifetime: full
 * turns later entries away but leaves the archive valid, while failed also makes close return
 * false. Nothing here locks, so one thread at a time may use a writer.
 */
#include "diagnostics/ZipWriter.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace {

// The unit of reading and compressing, and so also the distance between two looks at the cancel
// flag.
constexpr qint64 kChunk = 64 * 1024;
// Worst-case bytes an entry adds besides its data and twice its name: local header
// with ZIP64 extra, central record with ZIP64 extra, and slack for minizip's layout.
constexpr quint64 kEntryOverhead = 30 + 20 + 46 + 32 + 64;
// End of central directory plus the ZIP64 end record and its locator.
constexpr quint64 kEndOverhead = 22 + 56 + 20;
// Entries at or above this size (or of unknown size) get ZIP64 fields from the start.
constexpr quint64 kZip64Threshold = 0xFFFF0000ull;

// The high byte, 3, names Unix as the host system, which makes readers take the upper 16 bits of
// the attributes below as a Unix mode; 45 is format version 4.5, the one that brought ZIP64.
constexpr uLong kMadeByUnix = (3u << 8) | 45u;
// Without this bit readers may decode names in a legacy code page and garble those outside ASCII.
constexpr uLong kFlagUtf8Names = 1u << 11;
constexpr uLong kFileAttributes = 0100644u << 16;
// The low 0x10 is the DOS directory bit, for readers that ignore the Unix mode.
constexpr uLong kDirectoryAttributes = (040755u << 16) | 0x10u;

} // namespace

// The archive goes through QFile (unicode paths, one error text), and the io
// callbacks keep the high-water mark of what was written for the size cap.
struct ZipWriter::Archive
{
    QString path;
    zipFile zip = nullptr;
    QFile *file = nullptr; // owned by the io callbacks between open and close
    // The highest position reached, not the current one: minizip seeks back to fill in an entry's
    // header, and the position after such a write would make the archive look smaller than it is.
    quint64 written = 0;
    // Estimated size of the central directory so far. It reaches the file only at close, so
    // written does not include it and the cap check has to add it.
    quint64 centralBytes = 0;
    quint64 maxSize = 0;
    bool full = false;
    bool failed = false;
    int entries = 0;
    int refused = 0;
    QString error;

    static voidpf ZCALLBACK open(voidpf opaque, const void *name, int)
    {
        auto *self = static_cast<Archive *>(opaque);
        // minizip hands the name through untouched, so it is the QString whose address the
        // constructor passed, not a character string.
        auto *file = new QFile(*static_cast<const QString *>(name));
        if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
            self->error = file->errorString();
            delete file;
            return nullptr;
        }
        // an archive may carry settings and logs with secrets in them: owner only
        if (::fchmod(file->handle(), S_IRUSR | S_IWUSR) != 0)
            qWarning("[ZipWriter] cannot restrict archive mode errno=%d", errno);
        self->file = file;
        return file;
    }
    static uLong ZCALLBACK read(voidpf, voidpf stream, void *buf, uLong size)
    {
        const qint64 n = static_cast<QFile *>(stream)->read(static_cast<char *>(buf), qint64(size));
        // The unsigned result cannot carry -1; a failed read returns 0 bytes, and testError tells
        // it from the end of the file.
        return n < 0 ? 0 : uLong(n);
    }
    static uLong ZCALLBACK write(voidpf opaque, voidpf stream, const void *buf, uLong size)
    {
        auto *self = static_cast<Archive *>(opaque);
        auto *file = static_cast<QFile *>(stream);
        const qint64 n = file->write(static_cast<const char *>(buf), qint64(size));
        // minizip takes a count short of the requested size as a write error.
        if (n < 0)
            return 0;
        self->written = std::max<quint64>(self->written, quint64(file->pos()));
        return uLong(n);
    }
    static ZPOS64_T ZCALLBACK tell(voidpf, voidpf stream)
    {
        return ZPOS64_T(static_cast<QFile *>(stream)->pos());
    }
    static long ZCALLBACK seek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
    {
        auto *file = static_cast<QFile *>(stream);
        // Stays 0 for an offset counted from the start of the file.
        qint64 base = 0;
        if (origin == ZLIB_FILEFUNC_SEEK_CUR)
            base = file->pos();
        else if (origin == ZLIB_FILEFUNC_SEEK_END)
            base = file->size();
        return file->seek(base + qint64(offset)) ? 0 : -1;
    }
    static int ZCALLBACK closeFile(voidpf opaque, voidpf stream)
    {
        auto *self = static_cast<Archive *>(opaque);
        auto *file = static_cast<QFile *>(stream);
        // QFile buffers writes, so a full disk may show up only at this flush. The outcome is
        // taken before close(), which ignores flush errors.
        const bool ok = file->flush() && file->error() == QFileDevice::NoError;
        file->close();
        if (!ok && self->error.isEmpty())
            self->error = file->errorString();
        delete file;
        // fail() may run after this callback, when zipClose reports the error, and must not touch
        // the deleted file.
        self->file = nullptr;
        return ok ? 0 : -1;
    }
    static int ZCALLBACK testError(voidpf, voidpf stream)
    {
        return static_cast<QFile *>(stream)->error() == QFileDevice::NoError ? 0 : 1;
    }

    // Marks the whole archive as failed. The file's own error text wins, then a text stored
    // earlier; the given words are used only when there is neither.
    void fail(const char *what)
    {
        failed = true;
        if (file && file->error() != QFileDevice::NoError)
            error = file->errorString();
        if (error.isEmpty())
            error = QString::fromLatin1(what);
    }
};

ZipWriter::ZipWriter(const QString &path, QIODevice::OpenMode mode)
    : m_archive(new Archive)
{
    Archive &a = *m_archive;
    a.path = path;
    // The mode is only checked, not passed on: the open callback picks its own flags, so even
    // WriteOnly with Append starts an empty file.
    if (!(mode & QIODevice::WriteOnly)) {
        a.failed = true;
        a.error = QStringLiteral("not opened for writing");
        qWarning("[ZipWriter] open refused: mode without write");
        return;
    }
    zlib_filefunc64_def io = {};
    io.zopen64_file = &Archive::open;
    io.zread_file = &Archive::read;
    io.zwrite_file = &Archive::write;
    io.ztell64_file = &Archive::tell;
    io.zseek64_file = &Archive::seek;
    io.zclose_file = &Archive::closeFile;
    io.zerror_file = &Archive::testError;
    // The callbacks keep this address until the archive is closed; Archive lives on the heap and
    // does not move.
    io.opaque = &a;
    a.zip = zipOpen2_64(&a.path, APPEND_STATUS_CREATE, nullptr, &io);
    if (!a.zip) {
        a.failed = true;
        if (a.error.isEmpty())
            a.error = QStringLiteral("cannot create archive");
        qWarning("[ZipWriter] open failed error=%s", qUtf8Printable(a.error));
    }
}

ZipWriter::~ZipWriter()
{
    // The result is lost here apart from the log, so a caller that needs it calls close() itself
    // first.
    close();
}

bool ZipWriter::isOpen() const
{
    return m_archive->zip != nullptr;
}

QString ZipWriter::errorString() const
{
    return m_archive->error;
}

void ZipWriter::setMaxSize(quint64 bytes)
{
    // Raising or removing the cap does not reopen an archive that is already full, since fits
    // looks at that flag first.
    m_archive->maxSize = bytes;
}

bool ZipWriter::fits(const QByteArray &entryName, quint64 dataBound)
{
    Archive &a = *m_archive;
    if (a.full)
        return false;
    if (a.maxSize == 0)
        return true;
    // The name counts twice, for the local header and the central record. A 10-byte name with a
    // data bound of 1077 needs 192 + 20 + 1077 = 1289 bytes, and with the 98 bytes of the
    // archive's end an empty archive accepts it from a cap of 1387.
    const quint64 entryBytes = kEntryOverhead + 2 * quint64(entryName.size()) + dataBound;
    if (a.written + a.centralBytes + entryBytes + kEndOverhead <= a.maxSize)
        return true;
    a.full = true;
    qWarning("[ZipWriter] size cap reached max=%llu entries=%d, no further entries are added",
             static_cast<unsigned long long>(a.maxSize), a.entries);
    return false;
}

// A null device stands for a directory. Refused and Cancelled leave the archive usable; Failed
// does too when the name or the source was rejected before the entry was opened, but later
// failures end all adding.
ZipWriter::AddResult ZipWriter::addEntry(const QString &name, QIODevice *device,
                                         const std::atomic<bool> *cancel)
{
    Archive &a = *m_archive;
    const bool directory = device == nullptr;
    QString entry = name;
    // The trailing slash is what marks a directory in a ZIP archive.
    if (directory && !entry.endsWith(QLatin1Char('/')))
        entry += QLatin1Char('/');
    const QByteArray entryName = entry.toUtf8();
    if (!a.zip || a.failed)
        return AddResult::Failed;
    if (name.isEmpty() || entryName == "/") {
        qWarning("[ZipWriter] entry without a name skipped");
        a.error = QStringLiteral("entry without a name");
        return AddResult::Failed;
    }
    if (directory && !fits(entryName, 0)) {
        ++a.refused;
        return AddResult::Refused;
    }

    // What the entry holds: a file's bytes up to its size now (a log being written
    // meanwhile cannot push the entry past the room it was given); a stream of unknown
    // length is taken into memory, up to the room left under the cap.
    QBuffer buffered;
    QIODevice *source = device;
    qint64 remaining = 0;
    bool knownSize = true;
    if (!directory) {
        if (!device->isOpen() || !device->isReadable()) {
            qWarning("[ZipWriter] entry source not readable name=%s", entryName.constData());
            return AddResult::Failed;
        }
        if (!device->isSequential()) {
            remaining = std::max<qint64>(0, device->size() - device->pos());
        } else if (a.maxSize == 0) {
            knownSize = false;
        } else {
            // Reading goes on until the data exceeds the room, not just fills it, so that a stream
            // that is too long is seen as such by fits. With room for 100000 bytes, two full
            // chunks give 131072, and the entry is refused. A stream that stays silent for a
            // second counts as ended.
            const quint64 room = a.maxSize > a.written ? a.maxSize - a.written : 0;
            QByteArray bytes;
            while (quint64(bytes.size()) <= room) {
                const QByteArray chunk = device->read(kChunk);
                if (!chunk.isEmpty())
                    bytes += chunk;
                else if (!device->waitForReadyRead(1000))
                    break;
            }
            buffered.setData(bytes);
            buffered.open(QIODevice::ReadOnly);
            source = &buffered;
            remaining = bytes.size();
        }
        // Incompressible data grows a little when deflated, so the bound is compressBound and not
        // the raw size. Refusing here, before the entry is opened, leaves no trace in the archive.
        if (knownSize && !fits(entryName, compressBound(uLong(remaining)) + 64)) {
            ++a.refused;
            return AddResult::Refused;
        }
    }

    zip_fileinfo info = {};
    QDateTime stamp = QDateTime::currentDateTime();
    // The cast gives null for directories and memory buffers, which keep the current time.
    if (auto *file = qobject_cast<QFileDevice *>(device)) {
        const QDateTime modified = QFileInfo(file->fileName()).lastModified();
        if (modified.isValid())
            stamp = modified;
    }
    const QDate date = stamp.date();
    const QTime time = stamp.time();
    // ZIP dates begin in 1980. Only the year is raised: 3 June 1975 becomes 3 June 1980. Months
    // count from 0 in this structure.
    info.tmz_date.tm_year = uInt(std::max(1980, date.year()));
    info.tmz_date.tm_mon = uInt(date.month() - 1);
    info.tmz_date.tm_mday = uInt(date.day());
    info.tmz_date.tm_hour = uInt(time.hour());
    info.tmz_date.tm_min = uInt(time.minute());
    info.tmz_date.tm_sec = uInt(time.second());
    info.external_fa = directory ? kDirectoryAttributes : kFileAttributes;

    // Has to be settled before the data is seen, because the local header reserves the room for
    // 64-bit sizes when the entry is opened.
    const int zip64 = (!knownSize || quint64(remaining) >= kZip64Threshold) ? 1 : 0;
    const int method = directory ? 0 : Z_DEFLATED;
    const int level = directory ? 0 : Z_DEFAULT_COMPRESSION;
    // Negative window bits ask for raw deflate data without a zlib header, as the ZIP format
    // requires.
    if (zipOpenNewFileInZip4_64(a.zip, entryName.constData(), &info, nullptr, 0, nullptr, 0,
                                nullptr, method, level, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                nullptr, 0, kMadeByUnix, kFlagUtf8Names, zip64) != ZIP_OK) {
        a.fail("cannot start entry");
        qWarning("[ZipWriter] entry open failed name=%s", entryName.constData());
        return AddResult::Failed;
    }

    AddResult result = AddResult::Added;
    if (!directory) {
        QByteArray chunk;
        while (!knownSize || remaining > 0) {
            if (cancel && cancel->load()) {
                result = AddResult::Cancelled;
                break;
            }
            // A file of 150000 bytes is read as 65536, 65536 and 18928; bytes appended meanwhile
            // are left out.
            const qint64 want = knownSize ? std::min(kChunk, remaining) : kChunk;
            chunk.resize(int(want));
            const qint64 got = source->read(chunk.data(), want);
            if (got < 0) {
                // Part of the entry is already in the archive and cannot be taken back, so the
                // archive as a whole counts as failed.
                a.failed = true;
                a.error = QStringLiteral("cannot read %1: %2").arg(entry, source->errorString());
                result = AddResult::Failed;
                break;
            }
            if (got == 0) {
                // a file that shrank meanwhile keeps what there was; a stream ends
                // when nothing more arrives
                if (knownSize || !source->waitForReadyRead(1000))
                    break;
                continue;
            }
            if (zipWriteInFileInZip(a.zip, chunk.constData(), unsigned(got)) != ZIP_OK) {
                a.fail("cannot write entry");
                result = AddResult::Failed;
                break;
            }
            remaining -= got;
        }
    }
    // The entry is closed after a cancel or an error too; its result counts only if all went well
    // so far, so that the first cause is kept.
    if (zipCloseFileInZip(a.zip) != ZIP_OK && result == AddResult::Added) {
        a.fail("cannot finish entry");
        result = AddResult::Failed;
    }
    if (result == AddResult::Failed)
        qWarning("[ZipWriter] entry failed name=%s error=%s", entryName.constData(),
                 qUtf8Printable(a.error));
    if (result != AddResult::Added)
        return result;
    ++a.entries;
    a.centralBytes += 46 + 32 + quint64(entryName.size());
    return result;
}

bool ZipWriter::addDirectory(const QString &name)
{
    return addEntry(name, nullptr, nullptr) == AddResult::Added;
}

bool ZipWriter::addFile(const QString &name, QIODevice *device)
{
    // addEntry would take a null device for a directory and store an empty one under this name.
    if (!device) {
        qWarning("[ZipWriter] entry without a source skipped");
        return false;
    }
    return addEntry(name, device, nullptr) == AddResult::Added;
}

// The buffer has a known size, so the data takes the same path as a regular file, stamped with the
// current time.
bool ZipWriter::addFile(const QString &name, const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return addEntry(name, &buffer, nullptr) == AddResult::Added;
}

// May be called again: later calls find no open archive and repeat the first outcome. Refused
// entries do not make it false.
bool ZipWriter::close()
{
    Archive &a = *m_archive;
    if (!a.zip)
        return !a.failed;
    const int rc = zipClose(a.zip, nullptr);
    // minizip frees the handle even when closing fails, so it must not be used again.
    a.zip = nullptr;
    if (rc != ZIP_OK)
        a.fail("cannot finish archive");
    if (a.refused > 0)
        qInfo("[ZipWriter] closed entries=%d refused=%d bytes=%llu", a.entries, a.refused,
              static_cast<unsigned long long>(a.written));
    if (a.failed)
        qWarning("[ZipWriter] archive incomplete error=%s", qUtf8Printable(a.error));
    return !a.failed;
}
