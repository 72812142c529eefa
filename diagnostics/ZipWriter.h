#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <atomic>
#include <memory>

// Writes a ZIP archive (ZIP64 where sizes need it) entry by entry; the destructor
// closes it. With a size cap, an entry that could push the finished archive past the
// cap is not added, and from then on nothing is: the archive stays valid and within
// the cap, holding what was added before.
class ZipWriter
{
public:
    // mode must allow writing; an existing file is replaced
    ZipWriter(const QString &path, QIODevice::OpenMode mode);
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    bool isOpen() const;
    QString errorString() const;

    // 0: no cap
    void setMaxSize(quint64 bytes);
    // false once the cap was reached or after a write error
    bool addDirectory(const QString &name);
    // Reads the device from its current position; a file's bytes are taken up to the
    // size it had when the entry started.
    bool addFile(const QString &name, QIODevice *device);
    bool addFile(const QString &name, const QByteArray &data);
    // Writes the central directory; true when the archive is complete on disk.
    bool close();

private:
    friend class CancellableZipWriter;
    enum class AddResult { Added, Refused, Cancelled, Failed };
    AddResult addEntry(const QString &name, QIODevice *device, const std::atomic<bool> *cancel);
    bool fits(const QByteArray &entryName, quint64 dataBound);

    struct Archive;
    std::unique_ptr<Archive> m_archive;
};
