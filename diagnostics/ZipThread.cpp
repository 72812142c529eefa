/*
 * Walks the given folders and feeds their files to one ZipWriter. For each folder run sets a
 * budget of raw bytes, which addFolder spends across all its subfolders, while the writer's own
 * cap bounds the finished archive. The destructor's stop flag is read between entries, and
 * zipFinished goes out once the writer is closed and the failure flag is set.
 */
#include "diagnostics/ZipThread.h"

#include "config/SecretProtector.h"
#include "diagnostics/ZipWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

ZipThread::ZipThread(QString zipPath, QStringList folders, QObject *parent)
    : QThread(parent)
    , m_zipPath(std::move(zipPath))
    , m_folders(std::move(folders))
{
}

ZipThread::~ZipThread()
{
    // Set before waiting, or wait() would last for the whole walk; a QThread must not be destroyed
    // while it runs.
    m_stopRequested = true;
    wait();
}

bool ZipThread::isSecretFile(const QString &fileName)
{
    // The account file, the machine-bound identity and the local secret key: a
    // feedback archive goes to a server, and these must stay on this machine.
    return fileName == QLatin1String("UserInfo.json")
        || fileName == QLatin1String("PrivStorage.ini")
        || fileName == SecretProtector::keyFileName()
        || fileName.endsWith(QLatin1String(".key"), Qt::CaseInsensitive);
}

void ZipThread::run()
{
    bool ok = true;
    {
        ZipWriter writer(m_zipPath, QIODevice::WriteOnly | QIODevice::Truncate);
        if (!writer.isOpen()) {
            qCritical("[Feedback] zip open failed error=%s", qUtf8Printable(writer.errorString()));
            ok = false;
        } else {
            writer.setMaxSize(kMaxZipBytes);
            for (int i = 0; i < m_folders.size() && !m_stopRequested; ++i) {
                QString folder = m_folders[i];
                // QFileInfo::fileName() is empty for a path that ends in a slash, which would
                // leave the entries without their folder's name.
                while (folder.endsWith(QLatin1Char('/')))
                    folder.chop(1);
                const QString name = QFileInfo(folder).fileName();
                // Folders before the last get an equal share of the cap; the last
                // (the logs) takes whatever the writer still accepts.
                const bool last = i == m_folders.size() - 1;
                m_budget = last ? kMaxZipBytes : kMaxZipBytes / quint64(m_folders.size());
                writer.addDirectory(name);
                // For /a/b/logs the prefix is 9 - 4 = 5 characters, so /a/b/logs/x.txt is stored
                // as logs/x.txt.
                addFolder(&writer, folder, folder.size() - name.size());
            }
            if (!writer.close()) {
                qCritical("[Feedback] zip close failed error=%s", qUtf8Printable(writer.errorString()));
                ok = false;
            }
        }
    }
    m_writeFailed = !ok;
    emit zipFinished(ok && !m_stopRequested);
}

void ZipThread::addFolder(ZipWriter *writer, const QString &folder, int prefixLength)
{
    // Links are left out so that the walk cannot loop or leave the folder.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Time);
    for (const QFileInfo &entry : entries) {
        if (m_stopRequested)
            return;
        const QString path = entry.filePath();
        const QString name = path.mid(prefixLength);
        if (entry.isDir()) {
            writer->addDirectory(name);
            addFolder(writer, path, prefixLength);
            continue;
        }
        if (isSecretFile(entry.fileName()))
            continue;
        const quint64 size = quint64(qMax<qint64>(0, entry.size()));
        if (size > m_budget)
            continue; // over this folder's share; smaller, older files may still fit
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Only files that went in are charged; the size check above keeps the unsigned budget from
        // wrapping.
        if (writer->addFile(name, &file))
            m_budget -= size;
    }
}
