/*
 * Checks the log by writing through LogWrapper and reading the resulting files back line by line.
 * A test opens its channels with Init(), writes with WriteLogA(), brings the lines to disk with a
 * flush, a close or a wait, and compares them with the expected layout. Channels and size limit
 * are process-wide state, so the fixture closes the log after each test and the size test puts its
 * limit back. Covered are concurrent writers, level filtering, fatal lines, writes after closing,
 * files that cannot be opened, delayed writing and the size limit.
 */
#include "platform/utility/LogWrapper.h"
#include "platform/utility/Util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// A file that cannot be opened gives an empty list. The newline at the end leaves one empty
// element after the split, which is removed: "a\nb\n" gives two lines, not three.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// "2026-12-21 16:20:01.123 [I] [4711] text"
const QRegularExpression kLine(
    QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} \\[([DIWFC])\\] \\[\\d+\\] (.*)$"));

class LogWrapperTest : public ::testing::Test
{
protected:
    // Has to run before a test asks Util for the temp folder or a log file name.
    void SetUp() override { Util::initPaths(QStringLiteral("ZyOrvenna")); }
    // Also runs when an ASSERT has ended the test early, so the next Init() does not meet channels
    // that are still open.
    void TearDown() override { LogWrapper::Uninit(); }

    QString freshFile(const char *name)
    {
        const QString folder = Util::getTempPath() + QStringLiteral("/logs");
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + QLatin1String(name);
        // Opening a log keeps what the file already holds, so lines of an earlier run would upset
        // the counts. A folder at this path is not removed.
        QFile::remove(path);
        return path;
    }
};

} // namespace

TEST_F(LogWrapperTest, EightThreadsWriteWholeLinesInTheDatedLayout)
{
    const QString path = Util::makeAppLogFile();
    LogWrapper::Init({{"ZyOrvenna", path.toStdWString()}});
    constexpr int kThreads = 8;
    constexpr int kLines = 5000;
    // Long enough that torn writes would show, varied so each line is checkable.
    const std::string padding(180, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop changes it; the padding can be shared by
        // reference since all threads are joined before it goes away.
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kLines; ++i)
                LogWrapper::WriteLogA("ZyOrvenna", LogWrapper::Info, "[Load] t=%d i=%d pad=%s end",
                                      t, i, padding.c_str());
        });
    }
    for (std::thread &th : threads)
        th.join();
    // Lines are buffered, so without the flush the file could still lack the last of them.
    LogWrapper::FlushLog("ZyOrvenna");

    const QStringList lines = readLines(path);
    ASSERT_EQ(lines.size(), kThreads * kLines);
    // A single digit is enough for the thread number as long as kThreads is at most 10.
    const QRegularExpression body(QStringLiteral("^\\[Load\\] t=(\\d) i=(\\d+) pad=x{180} end$"));
    QSet<QString> seen;
    // Threads may interleave freely, but within one thread the numbers must rise by one, so the
    // next expected number is kept per thread.
    std::vector<int> nextPerThread(kThreads, 0);
    for (const QString &line : lines) {
        const auto m = kLine.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        EXPECT_EQ(m.captured(1), QStringLiteral("I"));
        const auto b = body.match(m.captured(2));
        ASSERT_TRUE(b.hasMatch()) << line.toStdString();
        const int t = b.captured(1).toInt();
        const int i = b.captured(2).toInt();
        // each thread's lines keep their order
        EXPECT_EQ(i, nextPerThread[t]);
        nextPerThread[t] = i + 1;
        seen.insert(b.captured(1) + QLatin1Char('/') + b.captured(2));
    }
    // Together with the line count this shows that none of the 40000 lines is missing or doubled.
    EXPECT_EQ(seen.size(), kThreads * kLines);
}

TEST_F(LogWrapperTest, LevelsFilterAndTextIsWrittenUnchanged)
{
    const QString app = freshFile("app.log");
    const QString live = freshFile("live.log");
    LogWrapper::Init({{"ZyOrvenna", app.toStdWString()}, {"LiveLog", live.toStdWString()}});
    LogWrapper::SetLogLevel("ZyOrvenna", LogWrapper::Info);

    // The text is passed as an argument to "%s", so the percent signs in it must reach the file as
    // they are. Debug is the one level below the Info threshold; mark is the letter expected in
    // the line.
    struct Row { int level; const char *text; bool written; char mark; };
    const Row rows[] = {
        {LogWrapper::Debug, "dropped debug", false, 'D'},
        {LogWrapper::Info, "100% sure %s %d %n", true, 'I'},
        {LogWrapper::Warning, "warn \xe4\xb8\xad", true, 'W'},
        {LogWrapper::Fatal, "FATAL [Test] fatal", true, 'F'},
        {LogWrapper::Critical, "critical", true, 'C'},
    };
    for (const Row &row : rows)
        LogWrapper::WriteLogA("ZyOrvenna", row.level, "%s", row.text);
    // The message brings its own newline; the line must not be followed by an empty one.
    LogWrapper::WriteLogA("ZyOrvenna", LogWrapper::Info, "trailing newline\n");
    const std::string longText(5000, 'y'); // longer than any fixed line buffer
    LogWrapper::WriteLogA("ZyOrvenna", LogWrapper::Info, "%s", longText.c_str());
    // Untouched channels keep every level; unknown channels drop their lines.
    LogWrapper::WriteLogA("LiveLog", LogWrapper::Debug, "live debug %d", 7);
    LogWrapper::WriteLogA("NoSuchChannel", LogWrapper::Critical, "lost");
    LogWrapper::FlushLog("ZyOrvenna");
    LogWrapper::FlushLog("LiveLog");

    QStringList expected;
    QString marks;
    for (const Row &row : rows) {
        if (row.written) {
            expected << QString::fromUtf8(row.text);
            marks += QLatin1Char(row.mark);
        }
    }
    expected << QStringLiteral("trailing newline") << QString(5000, QLatin1Char('y'));
    // The two lines written after the table, both at Info. marks and expected must stay the same
    // length, as they are read with the same index.
    marks += QStringLiteral("II");

    const QStringList lines = readLines(app);
    ASSERT_EQ(lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i) {
        const auto m = kLine.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(m.captured(1), QString(marks[i]));
        EXPECT_EQ(m.captured(2), expected[i]);
    }
    const QStringList liveLines = readLines(live);
    ASSERT_EQ(liveLines.size(), 1);
    const auto m = kLine.match(liveLines[0]);
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(m.captured(1), QStringLiteral("D"));
    EXPECT_EQ(m.captured(2), QStringLiteral("live debug 7"));
}

TEST_F(LogWrapperTest, FatalLinesReachTheFileWithoutFlush)
{
    const QString path = freshFile("fatal.log");
    LogWrapper::Init({{"ZyOrvenna", path.toStdWString()}});
    // This line is below Fatal and may still be in the buffer; the fatal line after it has to
    // bring it along, in order.
    LogWrapper::WriteLogA("ZyOrvenna", LogWrapper::Info, "before");
    LogWrapper::WriteLogA("ZyOrvenna", LogWrapper::Fatal, "FATAL [Test] last words");
    // No flush: a thread that crashes now has left both lines in the file.
    const QStringList lines = readLines(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" before")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" FATAL [Test] last words")));
}

TEST_F(LogWrapperTest, LinesAfterUninitAndUnopenableFilesAreDropped)
{
    const QString path = freshFile("closed.log");
    // A folder in place of the file: it cannot be opened for writing.
    const QString blocked = freshFile("blocked.log");
    QDir().mkpath(blocked);
    LogWrapper::Init({{"ZyOrvenna", path.toStdWString()}, {"PlayerLog", blocked.toStdWString()}});
    LogWrapper::WriteLogA("PlayerLog", LogWrapper::Critical, "nowhere to go");
    // Flushing a channel whose file could not be opened must do no harm either.
    LogWrapper::FlushLog("PlayerLog");
    LogWrapper::WriteLogA("ZyOrvenna", LogWrapper::Info, "kept");
    LogWrapper::Uninit();

    // Writes from another thread after the log was closed, as a thread still running at shutdown
    // would.
    std::thread late([] {
        for (int i = 0; i < 100; ++i)
            LogWrapper::WriteLogA("ZyOrvenna", LogWrapper::Critical, "after uninit %d", i);
    });
    late.join();
    LogWrapper::FlushLog("ZyOrvenna");
    LogWrapper::Uninit(); // a second close is harmless

    const QStringList lines = readLines(path);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" kept")));
    EXPECT_TRUE(QFileInfo(blocked).isDir());
}

TEST_F(LogWrapperTest, BufferedLinesAppearWithoutAnExplicitFlush)
{
    const QString path = freshFile("quiet.log");
    LogWrapper::Init({{"ZyOrvenna", path.toStdWString()}});
    LogWrapper::WriteLogA("ZyOrvenna", LogWrapper::Info, "quiet line");
    // A quiet program's lines still reach the file after a short while.
    bool found = false;
    // Looks up to 100 times at intervals of 50 ms, about 5 seconds in all, and stops as soon as
    // the line is there.
    for (int i = 0; i < 100 && !found; ++i) {
        found = readLines(path).size() == 1;
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(found);
}

TEST_F(LogWrapperTest, AFileStopsAtItsSizeLimitWithWholeLinesAndSaysSo)
{
    struct Case { const char *name; size_t limit; qint64 existing; };
    const Case cases[] = {
        {"fresh file", 64 * 1024, 0},
        {"a file that already holds lines", 64 * 1024, 40 * 1024},
        {"a file already past the limit", 16 * 1024, 20 * 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = freshFile("capped.log");
        if (c.existing > 0) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // One line of exactly c.existing bytes, its newline included; it is taken off again as
            // the first line before the checks.
            f.write(QByteArray(int(c.existing) - 1, 'o') + '\n');
        }
        LogWrapper::SetMaxFileBytes(c.limit);
        LogWrapper::Init({{"ZyOrvenna", path.toStdWString()}});
        const std::string text(1000, 'x');
        // About half a megabyte in all, far beyond each limit. A line takes a little over 1000
        // bytes, so some 60 fit into the fresh file and more than 20 after the 40 KiB already
        // there. The flushes in between must not restart the count.
        for (int i = 0; i < 500; ++i) {
            LogWrapper::WriteLogA("ZyOrvenna", LogWrapper::Info, "%d %s", i, text.c_str());
            if (i % 50 == 0)
                LogWrapper::FlushLog("ZyOrvenna");
        }
        // one huge line after the limit adds nothing
        LogWrapper::WriteLogA("ZyOrvenna", LogWrapper::Critical, "%s", std::string(1 << 20, 'y').c_str());
        LogWrapper::Uninit();
        const qint64 size = QFileInfo(path).size();
        // The 200 bytes leave room for the closing notice. A file already past the limit is
        // measured against its old size, as it may gain nothing but that notice.
        EXPECT_LE(size, qMax(qint64(c.limit), c.existing) + 200);
        QStringList lines = readLines(path);
        if (c.existing > 0)
            lines.removeFirst();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.last().startsWith("[LogWrapper] this file reached its size limit of "))
            << lines.last().left(80).toStdString();
        // Hundreds of lines are dropped, yet the notice is written once.
        EXPECT_EQ(lines.filter(QStringLiteral("size limit")).size(), 1);
        lines.removeLast();
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch m = kLine.match(lines[i]);
            ASSERT_TRUE(m.hasMatch()) << i;
            // The number in the text equals the line's index, so the kept lines are the first ones
            // without a gap; no shorter line slips in after one was dropped.
            EXPECT_EQ(m.captured(2), QStringLiteral("%1 ").arg(i) + QString::fromStdString(text)) << i;
        }
        if (c.existing < qint64(c.limit)) {
            EXPECT_GT(lines.size(), 10);
        } else {
            EXPECT_TRUE(lines.isEmpty());
        }
    }
    // The limit is static and would otherwise apply to logs opened later.
    LogWrapper::SetMaxFileBytes(LogWrapper::kDefaultMaxFileBytes);
}
