// A store killed in the middle of a burst of changes leaves a file that parses.
#include "scene/SceneConfig.h"
#include "quillon/BuildInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>

// Each round starts the burst helper as a separate process, waits for its "ready" line, kills it
// after a random delay and parses the file left behind. The rounds share that one file, so a later
// round starts from whatever the previous kill left; the folder is emptied just once, before the
// loop. The second test needs no helper: it plants files by hand and lets one store start and end
// among them.
TEST(SceneConfigKill, FileSurvivesSigkillDuringWrites)
{
    QDir(QFileInfo(SceneConfig::filePath()).absolutePath()).removeRecursively();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        QProcess burst;
        burst.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        burst.start(QStringLiteral(SCENE_CONFIG_BURST), QStringList());
        ASSERT_TRUE(burst.waitForStarted());
        ASSERT_TRUE(burst.waitForReadyRead(10000));
        ASSERT_TRUE(burst.readAll().startsWith("ready"));
        // bounded(80) gives 0 to 79, so the kill comes 20 to 99 ms after "ready" and can hit a
        // different point of a write in each round.
        QThread::msleep(20 + QRandomGenerator::global()->bounded(80));
        ::kill(pid_t(burst.processId()), SIGKILL);
        ASSERT_TRUE(burst.waitForFinished(10000));
        // CrashExit shows that the signal ended the helper; one that had returned from main would
        // report NormalExit.
        EXPECT_EQ(burst.exitStatus(), QProcess::CrashExit);

        QFile file(SceneConfig::filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        EXPECT_TRUE(doc.object().contains("scenes0"));
        EXPECT_EQ(doc.object().value("version").toString(), BuildInfo::kVersion);
    }
}

// What a save killed between writing and renaming leaves: the writer's temporary file.
// The next start removes those of its own file and nothing else.
TEST(SceneConfigKill, NextStartRemovesTheSavesLeftovers)
{
    const QDir folder(QFileInfo(SceneConfig::filePath()).absolutePath());
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    const QString name = QFileInfo(SceneConfig::filePath()).fileName();
    const QStringList leftovers{name + ".Ab12Cd", name + ".zz99QQ"};
    // Near misses of the two names above: a longer suffix, a short one, seven characters instead
    // of six, another base name, and a hyphen among the six.
    const QStringList kept{name + ".unreadable-20260101-000000", name + ".bak", name + ".Ab12Cde",
                           "Other.json.Ab12Cd", name + ".Ab-2Cd"};
    for (const QString &file : leftovers + kept) {
        QFile f(folder.filePath(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"half\":");
    }
    {
        // The block destroys the store before the checks, so its last write is done by then.
        SceneConfig store(nullptr);
        QSize size;
        store.loadScene(1, &size);
    }
    for (const QString &file : leftovers)
        EXPECT_FALSE(folder.exists(file)) << file.toStdString();
    for (const QString &file : kept)
        EXPECT_TRUE(folder.exists(file)) << file.toStdString();
    EXPECT_TRUE(folder.exists(name));
}
