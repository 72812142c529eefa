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
    u.setLocalVersion(QStringLiteral("1.1.3.0"));
    u.setManifestUrl(QUrl(server.manifest(QStringLiteral("stall=1&version=9.0"))));
    u.checkUpdate();
    EXPECT_TRUE(testsupport::waitFor([&] { return u.getStatus() != Updater::NotChecked; }, 50000));
    EXPECT_EQ(u.getStatus(), Updater::NoUpdate);
}
