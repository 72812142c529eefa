// The scene store against real files in the test's own data folder: start-up from
// the files a user may have, the operations' effect on the file, and the failures.
#include "scene/SceneConfig.h"

#include "TestSupport.h"
#include "quillon/BuildInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs SceneConfig on a real file and checks it from two sides: through the store's own getters
// and by parsing the file again. The fixture empties the data folder and installs a message
// handler around each test, so logged lines can be asserted as well. Writes may reach the file
// later than the call that caused them, so a test either polls for the expected content or
// destroys the store before it reads. The table of start-up cases runs inside one test and repeats
// the fixture's teardown and setup between cases.
struct Message
{
    QtMsgType type;
    QString text;
};
// Emptied in SetUp, so logged() searches just the messages of the current test or load case.
QList<Message> g_messages;
// The handler that capture replaced; TearDown puts it back.
QtMessageHandler g_previous = nullptr;

// Records the message and then hands it on, so the usual output still appears while a test runs.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    g_messages.append({type, text});
    if (g_previous)
        g_previous(type, context, text);
}

// The type must match exactly and the text in part: a line logged as critical is not found when a
// warning is asked for.
bool logged(QtMsgType type, const QString &part)
{
    for (const Message &m : g_messages) {
        if (m.type == type && m.text.contains(part))
            return true;
    }
    return false;
}

QString folder()
{
    return QFileInfo(SceneConfig::filePath()).absolutePath();
}

// A file that cannot be opened looks the same as an empty one here.
QByteArray readFile()
{
    QFile file(SceneConfig::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Bytes that do not parse give a null document and so an empty object: callers see missing keys,
// not an error.
QJsonObject readRoot()
{
    return QJsonDocument::fromJson(readFile()).object();
}

// A failed ASSERT leaves this helper only. The failure is recorded, but the calling test goes on.
void writeFile(const QByteArray &bytes)
{
    QDir().mkpath(folder());
    QFile file(SceneConfig::filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

void writeRoot(const QJsonObject &root)
{
    writeFile(QJsonDocument(root).toJson());
}

QJsonObject scene(const QString &name, const QJsonArray &inputs = {})
{
    return QJsonObject{{"name", name}, {"inputs", inputs}, {"time", "2024-01-01 10:00:00"}};
}

// Used to detect a save: a new file renamed over the old one brings another inode number, while an
// untouched file keeps its own. 0 means the file could not be examined.
ino_t inode()
{
    struct stat st {};
    return ::stat(QFile::encodeName(SceneConfig::filePath()).constData(), &st) == 0 ? st.st_ino : 0;
}

// Root ignores permission bits; the immutable attribute holds for it too.
void makeReadOnly(const QString &path, bool readOnly)
{
    // The execute bit stays set in both modes, because without it the folder could not be entered
    // and the file in it could not be read.
    QFile::setPermissions(path, readOnly ? QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser | QFile::ExeUser
                                         : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                               | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    if (::geteuid() == 0)
        QProcess::execute(QStringLiteral("chattr"), {readOnly ? "+i" : "-i", path});
}

// Tries to create a file instead of reading the permission bits, since makeReadOnly may have had
// no effect on this file system.
bool folderIsReadOnly()
{
    QFile probe(folder() + "/probe");
    const bool created = probe.open(QIODevice::WriteOnly);
    if (created)
        probe.remove();
    return !created;
}

QList<int> ids(const QList<QPair<int, QString>> &scenes)
{
    QList<int> result;
    for (const auto &s : scenes)
        result << s.first;
    return result;
}

struct SceneConfigFiles : ::testing::Test
{
    void SetUp() override
    {
        QDir(folder()).removeRecursively();
        g_messages.clear();
        // Installed before a store exists, so messages from its constructor are captured too.
        g_previous = qInstallMessageHandler(capture);
    }
    void TearDown() override
    {
        // The store goes first: a write still pending is finished before the folder is removed,
        // and its messages still reach capture.
        store.reset();
        // A load case may have locked the folder, and nothing in it could be deleted until that is
        // undone.
        if (QFileInfo::exists(folder()))
            makeReadOnly(folder(), false);
        qInstallMessageHandler(g_previous);
        QDir(folder()).removeRecursively();
    }
    // The writer's work is done once the file parses and holds what we expect.
    static bool waitForFile(const std::function<bool(const QJsonObject &)> &pred)
    {
        // The file is read and parsed anew for each poll. Before it exists the predicate gets an
        // empty object, so it must be false for one, or the wait ends too early.
        return testsupport::waitFor([&] { return pred(readRoot()); }, 5000);
    }
    // Empty after SetUp, because the constructor reads the file: a test first puts the file in
    // place and then creates the store.
    std::unique_ptr<SceneConfig> store;
};

// One start-up situation: prepare arranges the folder while no store is alive, and check gets a
// store just built on it.
struct LoadCase
{
    const char *name;
    std::function<void()> prepare;
    std::function<void(SceneConfig &)> check;
};

TEST_F(SceneConfigFiles, StartsFromWhatIsOnDisk)
{
    const LoadCase cases[] = {
        {"no file", [] {},
         [](SceneConfig &s) {
             ASSERT_TRUE(waitForFile([](const QJsonObject &r) { return r.contains("version"); }));
             const QJsonObject root = readRoot();
             // A new file holds null here, not false; false is stored once setPortrait(false) has
             // been called.
             EXPECT_TRUE(root.value("portrait").isNull());
             EXPECT_EQ(root.value("version").toString(), BuildInfo::kVersion);
             // Both sets, landscape in scenes0 and portrait in scenes1, start with one default
             // scene that is also the current one.
             for (const char *set : {"scenes0", "scenes1"}) {
                 EXPECT_EQ(root.value(set).toObject().value("1").toObject().value("name").toString(), "场景1");
                 EXPECT_EQ(root.value(set).toObject().value("current").toInt(), 1);
             }
             EXPECT_TRUE(readFile().contains("\n    \"portrait\": null")) << "indented, four spaces";
             int current = 0;
             const auto list = s.scenes(&current);
             ASSERT_EQ(list.size(), 1);
             EXPECT_EQ(list.first(), qMakePair(1, QStringLiteral("场景1")));
             EXPECT_EQ(current, 1);
             QString name;
             EXPECT_EQ(s.addScene(&name), 2);
             EXPECT_EQ(name, "场景2");
         }},
        {"only the landscape set",
         [] {
             QJsonObject set{{"current", 3}};
             for (int i = 1; i <= 4; ++i)
                 set.insert(QString::number(i), scene(QString("S%1").arg(i)));
             writeRoot({{"scenes0", set}, {"version", BuildInfo::kVersion}});
         },
         [](SceneConfig &s) {
             ASSERT_TRUE(waitForFile([](const QJsonObject &r) { return r.contains("scenes1"); }));
             // Four scenes and "current" make five members: adding the missing portrait set left
             // this one as it was.
             EXPECT_EQ(readRoot().value("scenes0").toObject().size(), 5);
             QSize size;
             s.loadScene(3, &size); // already current
             QString name;
             EXPECT_EQ(s.addScene(&name), 5);
         }},
        {"keys 1, 10, 2",
         [] {
             writeRoot({{"scenes0", QJsonObject{{"1", scene("a")}, {"10", scene("b")}, {"2", scene("c")},
                                                {"current", 10}}},
                        {"scenes1", QJsonObject{{"current", 1}}}, {"version", BuildInfo::kVersion}});
         },
         [](SceneConfig &s) {
             int current = 0;
             // The ids come in the string order of the JSON keys, where "10" sorts before "2".
             EXPECT_EQ(ids(s.scenes(&current)), (QList<int>{1, 10, 2}));
             EXPECT_EQ(current, 10);
             QString name;
             // Numbering goes on from the highest id, 10, and not from the last one listed, 2.
             EXPECT_EQ(s.addScene(&name), 11);
         }},
        {"a key at the top of the numbering",
         [] {
             // 2147483647 is the largest 32-bit int, so the highest id plus one would overflow
             // here.
             writeRoot({{"scenes0", QJsonObject{{"1", scene("a")}, {"2147483647", scene("b")}, {"current", 1}}},
                        {"scenes1", QJsonObject{{"current", 1}}}, {"version", BuildInfo::kVersion}});
         },
         [](SceneConfig &s) {
             int current = 0;
             EXPECT_EQ(ids(s.scenes(&current)), (QList<int>{1, 2147483647}));
             // numbered on from the ids below it; the top one is kept as it is
             QString name;
             EXPECT_EQ(s.addScene(&name), 2);
             // Going to the other set and back must not bring the top id into the numbering: 1 and
             // 2 are in use, so 3 follows.
             s.setPortrait(true);
             s.setPortrait(false);
             EXPECT_EQ(s.addScene(&name), 3);
         }},
        {"unparsable file",
         [] { writeFile("{\"scenes0\": {\"1\": {\"name\": \"mine\""); },
         [](SceneConfig &s) {
             EXPECT_TRUE(logged(QtCriticalMsg, "unreadable file kept aside"));
             // The end of the name varies, hence the wildcard. Exactly one file may match, and it
             // must hold the original bytes.
             const QStringList aside = QDir(folder()).entryList({"SceneConfig.json.unreadable-*"}, QDir::Files);
             ASSERT_EQ(aside.size(), 1);
             QFile kept(folder() + "/" + aside.first());
             ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
             EXPECT_EQ(kept.readAll(), QByteArray("{\"scenes0\": {\"1\": {\"name\": \"mine\""));
             // A fresh file takes the place of the unreadable one, and the scenes start again with
             // the default.
             ASSERT_TRUE(waitForFile([](const QJsonObject &r) { return r.contains("version"); }));
             int current = 0;
             EXPECT_EQ(ids(s.scenes(&current)), QList<int>{1});
         }},
        {"scene set of the wrong type",
         [] {
             // This is valid JSON with one set of the wrong type. The file is kept aside as a
             // whole, yet just the bad set is replaced.
             writeFile("{\"scenes0\": \"oops\", \"scenes1\": {\"1\": {\"name\": \"tall\"}, \"current\": 1}}");
         },
         [](SceneConfig &s) {
             EXPECT_TRUE(logged(QtCriticalMsg, "unreadable file kept aside"));
             EXPECT_TRUE(logged(QtCriticalMsg, "scenes0 is not an object"));
             const QStringList aside = QDir(folder()).entryList({"SceneConfig.json.unreadable-*"}, QDir::Files);
             ASSERT_EQ(aside.size(), 1);
             QFile kept(folder() + "/" + aside.first());
             ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
             EXPECT_TRUE(kept.readAll().contains("\"oops\""));
             ASSERT_TRUE(waitForFile([](const QJsonObject &r) { return r.value("scenes0").isObject(); }));
             EXPECT_EQ(readRoot().value("scenes1").toObject().value("1").toObject().value("name").toString(),
                       "tall") << "the readable set is kept";
             int current = 0;
             EXPECT_EQ(ids(s.scenes(&current)), QList<int>{1});
         }},
        {"read-only folder, no file",
         [] {
             // SetUp has removed the folder, so it must be made before it can be locked.
             QDir().mkpath(folder());
             makeReadOnly(folder(), true);
         },
         [](SceneConfig &s) {
             // The skip returns from this lambda only, so the loop still runs the remaining cases.
             if (!folderIsReadOnly())
                 GTEST_SKIP() << "this file system cannot make a folder read-only";
             EXPECT_TRUE(logged(QtCriticalMsg, "failed to open scenes.json"));
             QString name;
             EXPECT_EQ(s.addScene(&name), 2);
             int current = 0;
             EXPECT_EQ(ids(s.scenes(&current)), (QList<int>{1, 2})) << "the scenes live in memory";
             // Gives the writer time to try, so that a file created late would be noticed.
             QThread::msleep(200);
             EXPECT_FALSE(QFileInfo::exists(SceneConfig::filePath()));
         }},
        {"read-only folder, writable file",
         [] {
             writeRoot({{"scenes0", QJsonObject{{"1", scene("kept")}, {"current", 1}}},
                        {"scenes1", QJsonObject{{"current", 1}}}, {"version", BuildInfo::kVersion}});
             // The file itself can still be written; what fails is creating the temporary file
             // beside it that a save needs.
             makeReadOnly(folder(), true);
         },
         [](SceneConfig &s) {
             if (!folderIsReadOnly())
                 GTEST_SKIP() << "this file system cannot make a folder read-only";
             const QByteArray before = readFile();
             s.renameScene(1, "changed");
             ASSERT_TRUE(testsupport::waitFor([] { return logged(QtWarningMsg, "[SceneConfig] save failed"); }, 5000));
             EXPECT_EQ(readFile(), before) << "a failed save leaves the old file whole";
             int current = 0;
             // The new name stays in memory although it could not be saved.
             EXPECT_EQ(s.scenes(&current).first().second, "changed");
         }},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Fixture steps repeated by hand, so that each case gets an empty folder and an empty log.
        // In the first round this just undoes the SetUp that has already run.
        TearDown();
        SetUp();
        c.prepare();
        store = std::make_unique<SceneConfig>(nullptr);
        c.check(*store);
        store.reset();
    }
}

// Ids and names follow different rules. An id is one above the highest handed out so far, even if
// that scene is gone. A name takes its number from the count of members in the set, "current"
// included, and moves on while that name is in use.
TEST_F(SceneConfigFiles, NewScenesNeverRepeatAnIdOrAName)
{
    store = std::make_unique<SceneConfig>(nullptr);
    QString name;
    EXPECT_EQ(store->addScene(&name), 2);
    store->removeScene(2);
    // The set is back to 1 and "current", but id 2 is not given out again.
    EXPECT_EQ(store->addScene(&name), 3);
    EXPECT_EQ(name, "场景2") << "members 1 and current";

    EXPECT_EQ(store->addScene(&name), 4);
    EXPECT_EQ(name, "场景3");
    store->removeScene(3); // "场景2" goes; 1, 4 and current remain
    EXPECT_EQ(store->addScene(&name), 5);
    EXPECT_EQ(name, "场景4") << "the count names 场景3, which scene 4 already has";

    // Renaming an id that is not there creates an entry with nothing but a name. As a string, "42"
    // sorts between "4" and "5".
    store->renameScene(42, "loose");
    int current = 0;
    const auto list = store->scenes(&current);
    EXPECT_EQ(ids(list), (QList<int>{1, 4, 42, 5}));
    EXPECT_EQ(list.at(2).second, "loose");
    store.reset();
    EXPECT_EQ(readRoot().value("scenes0").toObject().value("42").toObject(), (QJsonObject{{"name", "loose"}}));
}

TEST_F(SceneConfigFiles, SwitchingWritesOnlyWhatChanged)
{
    store = std::make_unique<SceneConfig>(nullptr);
    QString name;
    store->addScene(&name);
    ASSERT_TRUE(waitForFile([](const QJsonObject &r) { return r.value("scenes0").toObject().contains("2"); }));
    // Lets writes still under way finish, so that the inode read next belongs to the settled file.
    QThread::msleep(100);
    const ino_t settled = inode();

    QSize size(-1, -1);
    store->loadScene(1, &size);
    // Long enough for an unwanted save to show up as a new inode.
    QThread::msleep(300);
    EXPECT_EQ(inode(), settled) << "loading the current scene writes nothing";
    EXPECT_EQ(size, QSize(-1, -1));

    store->loadScene(2, &size);
    store->setSceneSize(QSize(1920, 1080));
    store->setInputSources({QJsonObject{{"type", 1}, {"cameraConfig", QJsonObject{{"cameraName", "cam A"}}}}});
    store->removeScene(2);
    int current = 0;
    store->scenes(&current);
    EXPECT_EQ(current, 2) << "current keeps the removed id until the next load";

    store->setPortrait(true);
    EXPECT_TRUE(store->isPortrait());
    // Each orientation numbers its own scenes: this is scene 2 of the portrait set, unrelated to
    // the landscape scene 2 removed above.
    store->addScene(&name);
    EXPECT_EQ(store->findCamera("cam A").sceneName, QString()) << "scene 2 was removed";
    store->loadScene(2, &size);
    store->setInputSources({QJsonObject{{"type", 1}, {"cameraConfig", QJsonObject{{"cameraName", "cam B"}}}}});
    store->setPortrait(false);
    // The store is back in landscape, yet the camera is found in a portrait scene, so the search
    // covers both sets.
    const CameraScene found = store->findCamera("cam B");
    EXPECT_TRUE(found.portrait);
    EXPECT_EQ(found.sceneName, "场景2");
    store->loadScene(2, &size);
    // No load has filled size since it was set to (-1, -1), not even with the 1920 x 1080 given to
    // the removed scene.
    EXPECT_FALSE(size.isValid()) << "the landscape scene 2 is gone";
    store.reset(); // the last change reaches the file before the destructor returns

    const QJsonObject root = readRoot();
    EXPECT_EQ(root.value("portrait"), QJsonValue(false));
    EXPECT_EQ(root.value("scenes1").toObject().value("2").toObject().value("inputs").toArray().size(), 1);
    EXPECT_EQ(root.value("scenes0").toObject().value("current").toInt(), 2);
}

TEST_F(SceneConfigFiles, SizesAndSourcesNeedACurrentScene)
{
    // Sizes of three, one and two numbers, of which just the last can be used. The landscape set
    // has no "current" on purpose.
    writeRoot({{"scenes0", QJsonObject{{"1", QJsonObject{{"name", "a"}, {"size", QJsonArray{1, 2, 3}}}},
                                       {"2", QJsonObject{{"name", "b"}, {"size", QJsonArray{640}}}},
                                       {"3", QJsonObject{{"name", "c"}, {"size", QJsonArray{1280, 720}}}}}},
               {"scenes1", QJsonObject{{"current", 1}}}, {"version", BuildInfo::kVersion}});
    store = std::make_unique<SceneConfig>(nullptr);
    int current = 0;
    store->scenes(&current);
    EXPECT_EQ(current, 1) << "absent current reads as 1";
    // The 1 reported above is a default for reading. With no "current" stored, sources and size
    // have no scene to go to, and critical messages say so.
    store->setInputSources({QJsonObject{{"type", 0}}});
    store->setSceneSize(QSize(10, 10));
    EXPECT_TRUE(logged(QtCriticalMsg, "FATAL no current scene"));
    EXPECT_TRUE(logged(QtCriticalMsg, "FATAL invalid scene id"));

    for (int id : {1, 2}) {
        QSize size(-1, -1);
        store->loadScene(id, &size);
        // An array that does not hold two numbers is passed over, and the caller's value stays as
        // it was.
        EXPECT_EQ(size, QSize(-1, -1)) << id;
    }
    QSize size;
    store->loadScene(3, &size);
    EXPECT_EQ(size, QSize(1280, 720));
    store->setInputSources({QJsonObject{{"type", 2}}});
    EXPECT_TRUE(logged(QtInfoMsg, "save 1 input sources"));
    store.reset();
    const QJsonObject saved = readRoot().value("scenes0").toObject().value("3").toObject();
    EXPECT_EQ(saved.value("inputs").toArray().size(), 1);
    // 19 characters is the length of a time such as "2024-01-01 10:00:00": ten for the date, a
    // space and eight for the time.
    EXPECT_EQ(saved.value("time").toString().size(), 19);
}

} // namespace
