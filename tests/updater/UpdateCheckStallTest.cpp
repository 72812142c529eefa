// A manifest server that accepts the request and never answers: the check still
// ends, so the start-up that waits for the first status goes on.
#include "UpdateServer.h"

#include "core/updater/JsonUpdater.h"
#include "TestSupport.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

TEST(UpdateCheckStall, EndsAsNoUpdateAfterTheTimeOut)
{
    QTemporaryFile installer;
    ASSERT_TRUE(installer.open());
    UpdateServer server(installer.fileName(), QString());
    ASSERT_TRUE(server.ok());
    updater::JsonUpdater u;
    EXPECT_EQ(u.getCheckTimeoutMs(), 30000) << "the studio's own time-out";
    // The same path as the studio's 30 s, run short.
    const int timeoutMs = 1500;
    u.setCheckTimeoutMs(timeoutMs);
    u.setLocalVersion(QStringLiteral("1.1.3.0"));
    u.setManifestUrl(QUrl(server.manifest(QStringLiteral("stall=1&version=9.0"))));
    testsupport::captureLogs();
    u.checkUpdate();
    EXPECT_TRUE(testsupport::waitFor([&] { return u.getStatus() != Updater::NotChecked; }, 20000));
    EXPECT_EQ(u.getStatus(), Updater::NoUpdate);
    // Ended by the time-out it was given, not by an answer or a refused connection.
    EXPECT_TRUE(testsupport::logHas(QStringLiteral("[HttpClient] timeout ms=%1 ").arg(timeoutMs)));
}
