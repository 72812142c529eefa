/*
 * Drives a ZipWriter through a list of source files, with one source open at a time, and turns the
 * outcome into a bool and an optional message. The cancel flag is polled between the stages here
 * and also handed to the entry writer, so a long file can be interrupted too.
 */
#include "diagnostics/CancellableZipWriter.h"

#include "diagnostics/ZipWriter.h"

#include <QFile>

#include <memory>

bool CancellableZipWriter::write(const QString &zipPath, const QList<CancellableZipSource> &sources,
                                 const std::atomic<bool> *cancel, QString *error)
{
    // A null cancel pointer means that the run cannot be cancelled.
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    const auto report = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // This exit uses report rather than discard: zipPath has not been opened yet, so a file
    // already there is left alone.
    if (cancelled())
        return report(QStringLiteral("压缩已取消"));

    auto writer = std::make_unique<ZipWriter>(zipPath, QIODevice::WriteOnly | QIODevice::Truncate);
    // Every way out but success ends here: the half-written archive must not be taken
    // for a finished one by whoever looks at the path next.
    const auto discard = [&writer, &zipPath, &report](const QString &text) {
        // The writer goes before the file does, because Windows refuses to delete a file that is
        // still open. Callers have already built their text from writer->errorString() by then.
        writer.reset();
        QFile::remove(zipPath);
        return report(text);
    };
    if (!writer->isOpen())
        return discard(QStringLiteral("无法创建ZIP文件: %1").arg(writer->errorString()));

    for (const CancellableZipSource &source : sources) {
        if (cancelled())
            return discard(QStringLiteral("压缩已取消"));
        QFile file(source.sourcePath);
        if (!file.open(QIODevice::ReadOnly))
            return discard(QStringLiteral("无法读取文件 %1: %2").arg(source.entryName, file.errorString()));
        switch (writer->addEntry(source.entryName, &file, cancel)) {
        case ZipWriter::AddResult::Added:
            break;
        case ZipWriter::AddResult::Cancelled:
            return discard(QStringLiteral("压缩已取消"));
        case ZipWriter::AddResult::Refused:
        case ZipWriter::AddResult::Failed:
            return discard(QStringLiteral("写入ZIP文件失败 %1: %2").arg(source.entryName, writer->errorString()));
        }
    }
    if (cancelled())
        return discard(QStringLiteral("压缩已取消"));
    if (!writer->close())
        return discard(QStringLiteral("写入ZIP文件失败: %1").arg(writer->errorString()));
    return true;
}
