// The message handler and the debug switch, read back from the real log files.
// Built twice: once with App/recordDebugLogs absent, once with it true
// (QUILLON_RECORD_DEBUG), since the switch is read once per process.
#include "config/DevConfig.h"
#include "config/Logging.h"

#include "platform/utility/LogWrapper.h"
#include "platform/utility/Util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// No minimum level is given, so the category lets debug messages through by default and the
// recorded switch decides their fate.
Q_LOGGING_CATEGORY(lcTest, "quillon.test")

#ifdef QUILLON_RECORD_DEBUG
constexpr bool kRecordDebug = true;
#else
constexpr bool kRecordDebug = false;
#endif

// googletest owns the registered object and runs SetUp once, before the first test. The developer
// settings must be on disk before initLogging(), because the switch is read once per process.
class LoggingEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (kRecordDebug) {
            const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                + QStringLiteral("/ZyOrvennaDevConfig.ini");
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write("[App]\nrecordDebugLogs=true\n");
        }
        initLogging();
    }
};
::testing::Environment *const g_logging = ::testing::AddGlobalTestEnvironment(new LoggingEnvironment);

// The level is one of the numbers in kMarks, or -1 for an unknown mark, which matches no expected
// row.
struct Line { int level; QString text; };

// The writer's line: "<date> <time> [<level mark>] [<thread>] <text>"
QList<Line> readLines(const QString &path)
{
    static const QHash<QString, int> kMarks = {
        {"D", 1}, {"I", 2}, {"W", 3}, {"F", 4}, {"C", 5}};
    QList<Line> lines;
    QFile file(path);
    // A file that can't be opened reads as no lines, which the check that a channel is empty
    // accepts.
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QString &raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const int open = raw.indexOf(QLatin1Char('['));
        const int close = raw.indexOf(QLatin1Char(']'), open);
        // The search starts at the second "[", so brackets inside the message stay untouched. In
        // "d t [W] [7] hello" the first pair is at 4 and 6, the second "[" at 8 and its "] " at
        // 10, so the text starts at 12.
        const int text = raw.indexOf(QStringLiteral("] "), raw.indexOf(QLatin1Char('['), close));
        // Skips lines without both bracket pairs, such as the empty piece after the last newline.
        // An index of -1 passed on above only moves the search to the end of the line, so checking
        // afterwards is enough.
        if (open < 0 || close < 0 || text < 0)
            continue;
        lines.append({kMarks.value(raw.mid(open + 1, close - open - 1), -1), raw.mid(text + 2)});
    }
    return lines;
}

// Matches by substring, so no marker may be contained in another: "marker-debug" is not part of
// "marker-category-debug".
QList<Line> linesWith(const QList<Line> &lines, const QString &marker)
{
    QList<Line> out;
    for (const Line &l : lines)
        if (l.text.contains(marker))
            out.append(l);
    return out;
}

} // namespace

TEST(Logging, QtMessagesReachTheAppChannelAtTheirLevels)
{
    qDebug("marker-debug");
    qCDebug(lcTest, "marker-category-debug");
    // The argument holds percent signs of its own, which must survive because the text is
    // formatted only once.
    qInfo("marker-info %s", "100%d of %s");
    qWarning("marker-warning");
    // The word FATAL in the text must not change the level: the row expects 5, not 4.
    qCritical("FATAL marker-critical");
    qInfo() << "marker-stream" << 50 << QStringLiteral("%n%%");
    // Any thread may log.
    QThread *worker = QThread::create([] { qWarning("marker-thread"); });
    worker->start();
    // The thread has to finish before the flush, or its line could be missing from the file.
    worker->wait();
    delete worker;
    LogWrapper::WriteLogA("PlayerLog", LogWrapper::Debug, "marker-player-debug");
    LogWrapper::WriteLogA("PlayerLog", LogWrapper::Info, "marker-player-info");
    flushAllLogs();

    const QList<Line> app = readLines(Util::getAppLogFile());
    struct Row { const char *marker; int count; int level; const char *text; };
    const Row rows[] = {
        {"marker-debug", kRecordDebug ? 1 : 0, 1, "marker-debug"},
        {"marker-category-debug", kRecordDebug ? 1 : 0, 1, "marker-category-debug"},
        {"marker-info", 1, 2, "marker-info 100%d of %s"},
        {"marker-warning", 1, 3, "marker-warning"},
        {"marker-critical", 1, 5, "FATAL marker-critical"},
        {"marker-stream", 1, 2, "marker-stream 50 \"%n%%\""},
        {"marker-thread", 1, 3, "marker-thread"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.marker);
        const QList<Line> found = linesWith(app, QLatin1String(row.marker));
        // Stops here on a wrong count, so first() below is never called on an empty list.
        ASSERT_EQ(found.size(), row.count);
        if (row.count) {
            EXPECT_EQ(found.first().level, row.level);
            EXPECT_EQ(found.first().text.toStdString(), row.text);
        }
    }

    const QList<Line> player = readLines(Util::getPlayerLogFile());
    EXPECT_EQ(linesWith(player, QStringLiteral("marker-player-debug")).size(), kRecordDebug ? 1 : 0);
    EXPECT_EQ(linesWith(player, QStringLiteral("marker-player-info")).size(), 1);
    // Nothing of the program's messages lands in the other channels.
    EXPECT_TRUE(linesWith(player, QStringLiteral("marker-info")).isEmpty());
    // The bare prefix covers all the markers used above, the player ones included.
    EXPECT_TRUE(linesWith(readLines(Util::getLiveLogFile()), QStringLiteral("marker-")).isEmpty());
}
