/*
 * Builds archives through ZipWriter in a scratch folder and has unzip judge the results. Each test
 * writes its sources, adds them inside an inner block and reads the archive only after that block,
 * when the writer has closed it. The cases go from plain files and directories to pipes of unknown
 * length, a size cap and a path that can't be created. Where an entry is refused, the archive must
 * still be valid and hold just the entries that were accepted.
 */
#include <csignal>
#include "diagnostics/ZipWriter.h"

#include "TestSupport.h"
#include "ZipTestTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ziptest;

namespace {

// Makes the missing parent folders first. An empty string means that the file couldn't be opened
// or was written only in part; otherwise the path comes back, ready to be opened.
QString writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return QString();
    return path;
}

} // namespace

TEST(ZipWriter, WritesDirectoriesAndFilesThatUnzipAccepts)
{
    const QString dir = testsupport::scratchDir() + "/zip-basic";
    // 307217 bytes make four full chunks and a rest of 45073, so both chunk borders and a short
    // last chunk are covered.
    const QByteArray big = randomBytes(300 * 1024 + 17, 7); // several 64 KiB chunks
    const QByteArray text = QByteArray("line\n").repeated(50000);
    ASSERT_FALSE(writeFile(dir + "/in/big.bin", big).isEmpty());
    ASSERT_FALSE(writeFile(dir + "/in/text.log", text).isEmpty());
    const QString zipPath = dir + "/out.zip";
    writeFile(zipPath, "stale bytes that must not survive");

    {
        ZipWriter writer(zipPath, QIODevice::WriteOnly | QIODevice::Truncate);
        ASSERT_TRUE(writer.isOpen());
        EXPECT_TRUE(writer.addDirectory("Logs"));
        // "Logs" above has no closing slash and this name has one; both must be listed with
        // exactly one.
        EXPECT_TRUE(writer.addDirectory(QString::fromUtf8("Logs/日志/")));
        QFile bigFile(dir + "/in/big.bin");
        ASSERT_TRUE(bigFile.open(QIODevice::ReadOnly));
        EXPECT_TRUE(writer.addFile("Logs/big.bin", &bigFile));
        QFile textFile(dir + "/in/text.log");
        ASSERT_TRUE(textFile.open(QIODevice::ReadOnly));
        EXPECT_TRUE(writer.addFile(QString::fromUtf8("Logs/日志/text.log"), &textFile));
        EXPECT_TRUE(writer.addFile("empty.txt", QByteArray()));
        EXPECT_TRUE(writer.addFile("memo.txt", QByteArray("from memory")));
        // A source that isn't open is refused, and the list of names below shows that it leaves no
        // entry behind.
        QFile closed(dir + "/in/text.log");
        EXPECT_FALSE(writer.addFile("not-open.txt", &closed));
        // the destructor closes the archive
    }

    EXPECT_TRUE(archiveTestsClean(zipPath));
    EXPECT_EQ(entryNames(zipPath),
              QStringList({"Logs/", QString::fromUtf8("Logs/日志/"), "Logs/big.bin",
                           QString::fromUtf8("Logs/日志/text.log"), "empty.txt", "memo.txt"}));
    EXPECT_EQ(entryData(zipPath, "Logs/big.bin"), big);
    EXPECT_EQ(entryData(zipPath, QString::fromUtf8("Logs/日志/text.log")), text);
    EXPECT_EQ(entryData(zipPath, "memo.txt"), QByteArray("from memory"));
    // Random bytes hardly shrink, but the 250000 bytes of text must. The limit is 307217 + 25000 =
    // 332217 bytes, which storing the text uncompressed would exceed.
    EXPECT_LT(QFileInfo(zipPath).size(), big.size() + text.size() / 10);
    // settings and logs go into these archives: nobody else may read them
    struct stat st = {};
    // The stale file was already there with ordinary permissions, so 0600 has to hold for an
    // existing path as well as for a new one.
    ASSERT_EQ(::stat(QFile::encodeName(zipPath).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A source without a size (a pipe): streamed with ZIP64 fields when there is no cap,
// taken into memory and measured against the room left when there is one.
TEST(ZipWriter, StreamsSourcesOfUnknownLength)
{
    // The writer stops reading an over-cap pipe; the feeder's next write must fail
    // with EPIPE instead of killing the test.
    ::signal(SIGPIPE, SIG_IGN);
    const QString dir = testsupport::scratchDir() + "/zip-stream";
    QDir().mkpath(dir);
    struct Case { const char *name; quint64 cap; int size; bool fits; };
    // A cap of 0 means no limit. The data is random and won't compress, so its 307200 bytes fit
    // under 1 MiB but not under 256 KiB, which is 262144.
    const Case cases[] = {
        {"uncapped", 0, 300 * 1024, true},
        {"within-cap", 1024 * 1024, 300 * 1024, true},
        {"over-cap", 256 * 1024, 300 * 1024, false},
    };
    for (const Case &c : cases) {
        const QString fifo = dir + "/" + c.name + ".pipe";
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QByteArray data = randomBytes(c.size, 99);
        // Opening a pipe blocks until the other end is opened too, so writing and reading need
        // separate threads. The thread uses `fifo` and `data` by reference and has to be joined
        // while they exist.
        std::thread feeder([&] {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
            for (qint64 done = 0; fd >= 0 && done < data.size();) {
                // A pipe takes only as much as it has room for, so one write may move part of the
                // data and the loop carries on from `done`.
                const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
                if (n <= 0)
                    break;
                done += n;
            }
            ::close(fd);
        });
        const QString zipPath = dir + "/" + c.name + ".zip";
        bool added = false;
        {
            ZipWriter writer(zipPath, QIODevice::WriteOnly);
            writer.setMaxSize(c.cap);
            QFile pipe(fifo);
            ASSERT_TRUE(pipe.open(QIODevice::ReadOnly));
            EXPECT_TRUE(writer.addFile("first.txt", QByteArray("before the stream")));
            added = writer.addFile("streamed.bin", &pipe);
            EXPECT_TRUE(writer.close()) << c.name;
        }
        // Joined after the inner block, whose end closes the reading side. In the over-cap case
        // the feeder may be stuck on a full pipe, and only that close makes its write fail and
        // lets it finish.
        feeder.join();
        EXPECT_EQ(added, c.fits) << c.name;
        EXPECT_TRUE(archiveTestsClean(zipPath)) << c.name;
        if (c.fits) {
            EXPECT_EQ(entryData(zipPath, "streamed.bin"), data) << c.name;
        } else {
            // The refused stream leaves no partial entry, while the one added before it is kept.
            EXPECT_EQ(entryNames(zipPath), QStringList({"first.txt"})) << c.name;
        }
        if (c.cap) {
            EXPECT_LE(quint64(QFileInfo(zipPath).size()), c.cap) << c.name;
        }
    }
}

TEST(ZipWriter, StopsAddingAtTheSizeCapAndStaysValid)
{
    const QString dir = testsupport::scratchDir() + "/zip-cap";
    const quint64 cap = 1024 * 1024;
    const QString zipPath = dir + "/capped.zip";
    QDir().mkpath(dir);
    QStringList added;
    int refused = 0;
    {
        ZipWriter writer(zipPath, QIODevice::WriteOnly | QIODevice::Truncate);
        writer.setMaxSize(cap);
        // Twelve parts of 200 KiB come to 2400 KiB against a cap of 1024 KiB, so at most five can
        // fit and the rest must be refused.
        for (int i = 0; i < 12; ++i) {
            const QString name = QString("Logs/part%1.bin").arg(i);
            // incompressible, so the cap is met after a few entries
            const QString src = writeFile(dir + "/" + QString::number(i), randomBytes(200 * 1024, quint32(i)));
            QFile file(src);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            if (writer.addFile(name, &file))
                added << name;
            else
                ++refused;
        }
        // The first refusal is final: even a single byte or a bare directory, which might still
        // fit, is turned away. Closing must succeed all the same, as the archive needs its
        // directory to be readable.
        EXPECT_FALSE(writer.addDirectory("Later"));
        EXPECT_FALSE(writer.addFile("tiny.txt", QByteArray("x")));
        EXPECT_TRUE(writer.close());
    }
    EXPECT_GE(added.size(), 3);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(added.size() + refused, 12);
    // the first entries made it, in order; nothing after the first refusal did
    for (int i = 0; i < added.size(); ++i)
        EXPECT_EQ(added[i], QString("Logs/part%1.bin").arg(i));
    EXPECT_LE(quint64(QFileInfo(zipPath).size()), cap);
    EXPECT_TRUE(archiveTestsClean(zipPath));
    EXPECT_EQ(entryNames(zipPath), added);
}

TEST(ZipWriter, ReportsAPathThatCannotBeCreated)
{
    // The writer doesn't create missing parent folders. It reports this through isOpen() and
    // errorString(), and later calls return false instead of failing hard.
    const QString zipPath = testsupport::scratchDir() + "/no/such/folder/out.zip";
    ZipWriter writer(zipPath, QIODevice::WriteOnly | QIODevice::Truncate);
    EXPECT_FALSE(writer.isOpen());
    EXPECT_FALSE(writer.errorString().isEmpty());
    EXPECT_FALSE(writer.addDirectory("Logs"));
    EXPECT_FALSE(writer.close());
    EXPECT_FALSE(QFileInfo::exists(zipPath));
}
