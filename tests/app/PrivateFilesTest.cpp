// What the studio leaves under the user's data, config and cache folders after a
// signed-in live with the chat page open: every folder 0700, every file 0600 (or
// tighter).
#include "StudioHarness.h"
#include "StudioDevConfig.h"
#include "StudioLive.h"
#include "StudioScene.h"
#include "TestSupport.h"

#include "config/AppConfig.h"
#include "config/DevConfig.h"
#include "config/Logging.h"
#include "mainwindow/UIMainWindow.h"
#include "platform/vellumor/Vellumor.h"
#include "StudioWidgets.h"
#include "web/UIWebMessage.h"
#include "web/WebRuntime.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSize>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

using namespace testsupport;

namespace {

QString scenePicture()
{
    return QDir(scratchDir()).filePath(QStringLiteral("private_scene.png"));
}

const bool prepared = prepareStudio([] {
    writeStudioDevConfig("liveHeartbeatMs=2000\n");
    AppConfig *config = AppConfig::instance();
    config->setValue(QStringLiteral("Video/frameSize"), QSize(640, 360));
    config->setValue(QStringLiteral("Video/fps"), 15);
    config->setValue(QStringLiteral("App/streamMode"), 0);
    config->sync();
    writePictureScene(scenePicture(), QColor(20, 120, 40), QColor(200, 200, 40));
    useSineMicrophone();
});

struct Entry {
    QString path;
    mode_t mode;
};

// The folder and everything below it, links not followed.
QList<Entry> listTree(const QString &root)
{
    QList<Entry> out;
    struct stat st {};
    if (::lstat(QFile::encodeName(root).constData(), &st) != 0)
        return out;
    out.append({root, st.st_mode});
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            out.append({path, st.st_mode});
    }
    return out;
}

} // namespace

TEST(PrivateFiles, EverythingTheStudioMadeIsTheUsersAlone)
{
    ASSERT_NE(studioWindow(), nullptr);
    settleStartupPrompts();
    ASSERT_TRUE(waitFor([] { return studioForm()->inputSources->count() > 0; }, 15000));
    // the chat page keeps an item in the page storage, as pages do
    auto *chat = studioWindow()->findChild<UIWebMessage *>();
    ASSERT_NE(chat, nullptr);
    const QString storage = webDataPath() + QStringLiteral("/storage.ini");
    ASSERT_TRUE(waitFor([&] {
        if (chat->browser())
            chat->browser()->ExecuteJavascript(QStringLiteral(
                "window._nimbo && window._nimbo.invokeNative('storage_HN_setItem', {key: 'seen', value: '1'})"));
        return QFileInfo::exists(storage);
    }, 60000));

    ASSERT_FALSE(goLive().isEmpty());
    waitFor([] { return false; }, 3000);
    stopLive();
    flushAllLogs();

    const QString data = env("XDG_DATA_HOME") + QStringLiteral("/ZyOrvenna");
    const QString config = env("XDG_CONFIG_HOME");
    const QString cache = env("XDG_CACHE_HOME") + QStringLiteral("/ZyOrvenna");
    // The three folders whole (the engine's and the drivers' shader caches included),
    // but for what others made there: the developer settings this test wrote before the
    // studio started, and the sound server's own folders.
    const QStringList others{DevConfig::filePath(), config + QStringLiteral("/pulse"),
                             config + QStringLiteral("/pipewire"), config + QStringLiteral("/wireplumber")};
    QList<Entry> all;
    for (const QString &base : {env("XDG_DATA_HOME"), env("XDG_CONFIG_HOME"), env("XDG_CACHE_HOME")}) {
        for (const Entry &e : listTree(base)) {
            const bool theirs = std::any_of(others.begin(), others.end(), [&e](const QString &other) {
                return e.path == other || e.path.startsWith(other + QLatin1Char('/'));
            });
            if (!theirs)
                all.append(e);
        }
    }
    // what a signed-in live leaves, at the least
    QStringList paths;
    for (const Entry &e : all)
        paths << e.path;
    for (const QString &expected : {data + QStringLiteral("/Web"), storage, data + QStringLiteral("/Logs"),
                                    data + QStringLiteral("/Web/cookie"), cache + QStringLiteral("/Web")}) {
        EXPECT_TRUE(paths.contains(expected)) << expected.toStdString();
    }
    QStringList loose;
    int folders = 0, files = 0;
    for (const Entry &e : all) {
        if (S_ISLNK(e.mode))
            continue;
        const mode_t bits = e.mode & 0777;
        if (S_ISDIR(e.mode)) {
            ++folders;
            if (bits != 0700)
                loose << QStringLiteral("%1 %2").arg(bits, 4, 8, QLatin1Char('0')).arg(e.path);
        } else {
            ++files;
            if ((bits & 077) != 0)
                loose << QStringLiteral("%1 %2").arg(bits, 4, 8, QLatin1Char('0')).arg(e.path);
        }
    }
    printf("[ info ] %d folders and %d files checked\n", folders, files);
    EXPECT_TRUE(loose.isEmpty()) << loose.size() << " open to others:\n" << loose.join('\n').toStdString();
}
