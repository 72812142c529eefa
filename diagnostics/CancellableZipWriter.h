#pragma once

#include <QList>
#include <QString>

#include <atomic>

struct CancellableZipSource
{
    QString sourcePath; // the file to archive
    QString entryName;  // its name inside the archive
};

// Writes one archive entry per source, checking the cancel flag between 64 KiB chunks.
// A cancelled or failed run leaves no file at zipPath.
class CancellableZipWriter
{
public:
    static bool write(const QString &zipPath, const QList<CancellableZipSource> &sources,
                      const std::atomic<bool> *cancel, QString *error);
};
