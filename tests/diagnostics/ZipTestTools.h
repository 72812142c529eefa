/*
 * Runs unzip as a child process and turns its exit code and output into the answers the tests
 * need: whether an archive is intact, what it lists and what an entry holds.
 */
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

// The archives are checked with the unzip program, not with our own reader.
namespace ziptest {

struct UnzipResult { int exitCode = -1; QByteArray out; };

inline UnzipResult unzip(const QStringList &args)
{
    QProcess p;
    p.start("unzip", args);
    UnzipResult r;
    // A failed start or a timeout keeps exitCode at -1 and the output empty, so the archive counts
    // as broken.
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    return r;
}

inline bool archiveTestsClean(const QString &path) { return unzip({"-tq", path}).exitCode == 0; }

inline QStringList entryNames(const QString &path)
{
    return QString::fromUtf8(unzip({"-Z1", path}).out).split('\n', Qt::SkipEmptyParts);
}

inline QByteArray entryData(const QString &path, const QString &entry)
{
    return unzip({"-p", path, entry}).out;
}

inline QByteArray randomBytes(int size, quint32 seed)
{
    // The same seed gives the same bytes.
    QRandomGenerator gen(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out)
        c = char(gen.bounded(256));
    return out;
}

} // namespace ziptest
