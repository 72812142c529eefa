/*
 * Checks the zip writer for its three outcomes: a complete archive, a failure with a reason, and a
 * cancel in the middle of an entry. Sources are real files from makeFile(), except in the cancel
 * test, which feeds a named pipe through writeAll() to control how far the writer gets. After a
 * failure or cancel, write() must return false, fill the error text and leave no file at the
 * archive path.
 */
#include "diagnostics/CancellableZipWriter.h"

#include "TestSupport.h"
#include "ZipTestTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ziptest;

namespace {

// Returns the path so that a call can stand inside a source list, or an empty string on failure.
// The file is closed on return, so its data can be read at once.
QString makeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return QString();
    return path;
}

// write() may take fewer bytes than asked, so this goes on from where it stopped until nothing is
// left. An error or a zero result ends it with false.
bool writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

TEST(CancellableZipWriter, WritesOneEntryPerSource)
{
    const QString dir = testsupport::scratchDir() + "/czip-ok";
    const QByteArray dump = randomBytes(200 * 1024, 3);
    const QByteArray log = QByteArray("2024-05-01 12:00:00 [App] started\n").repeated(3000);
    // The entry name is given separately from the source path: the second file lies in Logs/App on
    // disk but is stored under a dated folder. The archive must keep the order of this list.
    const QList<CancellableZipSource> sources = {
        {makeFile(dir + "/Dumps/a.dmp", dump), "Dumps/a.dmp"},
        {makeFile(dir + "/Logs/App/12-00-00.log", log), "Logs/App/2024-05-01/12-00-00.log"},
        {makeFile(dir + "/outside.txt", "x"), "Files/outside.txt"},
    };
    const QString zipPath = dir + "/report.zip.tmp";
    std::atomic<bool> cancel{false};
    QString error;
    ASSERT_TRUE(CancellableZipWriter::write(zipPath, sources, &cancel, &error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(archiveTestsClean(zipPath));
    EXPECT_EQ(entryNames(zipPath),
              QStringList({"Dumps/a.dmp", "Logs/App/2024-05-01/12-00-00.log", "Files/outside.txt"}));
    EXPECT_EQ(entryData(zipPath, "Dumps/a.dmp"), dump);
    EXPECT_EQ(entryData(zipPath, "Logs/App/2024-05-01/12-00-00.log"), log);

    // no cancel flag at all is allowed too
    ASSERT_TRUE(CancellableZipWriter::write(zipPath, sources.mid(0, 1), nullptr, nullptr));
    // The path is the same as before, so a single entry shows that the old archive was replaced
    // and not added to.
    EXPECT_EQ(entryNames(zipPath), QStringList({"Dumps/a.dmp"}));
}

TEST(CancellableZipWriter, FailuresLeaveNoFileAndSayWhy)
{
    const QString dir = testsupport::scratchDir() + "/czip-fail";
    const QString present = makeFile(dir + "/present.log", QByteArray(100 * 1024, 'a'));
    struct Case {
        const char *name;
        QString zipPath;
        QList<CancellableZipSource> sources;
        bool cancelled;
    };
    // In the first case a good source comes before the missing one, so one usable source must not
    // leave a partial archive. The last case shows that the writer does not create the archive's
    // folder.
    const Case cases[] = {
        {"missing source", dir + "/a.zip", {{present, "present.log"}, {dir + "/gone.log", "gone.log"}}, false},
        {"cancelled before start", dir + "/b.zip", {{present, "present.log"}}, true},
        {"archive folder missing", dir + "/nowhere/c.zip", {{present, "present.log"}}, false},
    };
    for (const Case &c : cases) {
        // Flag and error text are new for each case, so no message can carry over from the one
        // before.
        std::atomic<bool> cancel{c.cancelled};
        QString error;
        EXPECT_FALSE(CancellableZipWriter::write(c.zipPath, c.sources, &cancel, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(c.zipPath)) << c.name;
    }
}

// The source is a pipe the test feeds, so the cancel lands while the writer is
// provably inside an entry, between two chunks.
TEST(CancellableZipWriter, CancelMidEntryRemovesThePartialArchive)
{
    const QString dir = testsupport::scratchDir() + "/czip-cancel";
    QDir().mkpath(dir);
    const QString fifo = dir + "/source.pipe";
    // mkfifo() fails if the name already exists, so the scratch folder must not hold a pipe from
    // an earlier run.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zipPath = dir + "/report.zip.tmp";
    const QString first = makeFile(dir + "/first.log", randomBytes(150 * 1024, 11));

    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    // Starts as true, so the false expected at the end can only come from the writer.
    bool result = true;
    QString error;
    // The worker uses the test's local variables by reference, so it has to be joined before they
    // go out of scope.
    std::thread worker([&] {
        result = CancellableZipWriter::write(
            zipPath, {{first, "first.log"}, {fifo, "streamed.bin"}}, &cancel, &error);
        done = true;
    });

    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY); // waits for the reader
    ASSERT_GE(fd, 0);
    const QByteArray chunk = randomBytes(64 * 1024, 5);
    // Eight chunks are 512 KiB, while a Linux pipe holds 64 KiB by default. The loop can therefore
    // finish only after the writer has read most of the stream.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(writeAll(fd, chunk));
    // the first entry and part of the stream are on disk by now
    EXPECT_TRUE(testsupport::waitFor([&] { return QFileInfo(zipPath).size() > 150 * 1024; }, 30000));
    // The pipe is still open for writing, so the writer has seen no end of file and must still be
    // inside the entry.
    EXPECT_FALSE(done.load());
    cancel = true;
    // wakes a reader waiting for the pipe; one between chunks sees the flag at once
    // and closes its end, so this write may find no reader
    std::signal(SIGPIPE, SIG_IGN);
    // The result is ignored because both outcomes are fine. With SIGPIPE ignored, a missing reader
    // makes the write fail instead of ending the test process.
    writeAll(fd, chunk);
    // the stream is still open: only the check between chunks can end the entry
    const bool stoppedBetweenChunks = testsupport::waitFor([&] { return done.load(); }, 30000);
    ::close(fd);
    // The pipe is closed before the join, so a writer still waiting for data gets an end of file
    // and the join can return. Whether it had stopped by itself was recorded before the close.
    worker.join();
    EXPECT_TRUE(stoppedBetweenChunks);

    // result and error are plain variables written by the worker; reading them is free of races
    // only after the join.
    EXPECT_FALSE(result);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(zipPath));
}
