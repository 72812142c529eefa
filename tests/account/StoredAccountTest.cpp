// The stored account at start-up: a changed machine identity makes it unreadable,
// and a planted media-player account is carried over.
#include "SignInTestSupport.h"

#include "config/PrivStorage.h"

#include "platform/os/registry/WinRegKey.h"

#include <gtest/gtest.h>

namespace {

// Returns void because the ASSERT macros leave a function without a value. The account is split
// over two places: the encrypted JSON file and the gidinf registry value.
void plantHalvexAccount()
{
    QJsonObject o{{"passport", "viewer@example.com"}, {"token", "halvex-token"}, {"ppinf", "old"},
                  {"nickName", "halvex nick"}, {"loginId", "77"}};
    QDir().mkpath(QFileInfo(halvexAccountPath()).path());
    QFile f(halvexAccountPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Xxtea::zyencrypt1(QJsonDocument(o).toJson()));
    f.close();
    WinRegKey key;
    ASSERT_EQ(key.Open(WinRegKey::HKEY_CURRENT_USER, "SOFTWARE\\TARVO", WinRegKey::KEY_WRITE), 0);
    // The cipher is binary, so it goes through base64, whose plain ASCII survives the trip into a
    // QString.
    ASSERT_EQ(key.SetStringValue("gidinf", QString::fromLatin1(Xxtea::zyencrypt1("halvex-gid").toBase64())), 0);
}

} // namespace

// One start of the program per test binary run: the stored files are tried once per process.
TEST(StoredAccount, ChangedMachineIdentityNeedsSignInThenMediaPlayerAccountCarriesOver)
{
    setBoardSerial("BOARD-OLD-0001");
    pointServicesAtStandin();
    {
        // The writer lives in its own scope, so nothing of it remains in use when the serial
        // changes below.
        UserInfoManager writer;
        writer.userInfo()->passport = QStringLiteral("streamer@example.com");
        writer.userInfo()->token = QStringLiteral("stored-token");
        writer.saveUserInfoFile();
        // Reading back under the same serial proves the file is good; without this step the
        // refusal below could simply mean that the save had failed.
        ASSERT_TRUE(writer.readUserInfoFile(false)) << "readable on the machine that wrote it";
    }

    setBoardSerial("BOARD-NEW-0002");
    UserInfoManager manager;
    EXPECT_FALSE(manager.readUserInfoFile(false));
    EXPECT_FALSE(QFile::exists(userInfoFilePath())) << "another machine's file is removed";
    EXPECT_TRUE(manager.userInfo()->token.isEmpty());

    // The first start then tries the media-player's account.
    plantHalvexAccount();
    LoginResult result;
    EXPECT_TRUE(manager.autoLogin(0, recordInto(result), true));
    // autoLogin returning true means only that a sign-in is under way; the outcome arrives later
    // through the callback, so the test waits up to 20 seconds for it.
    ASSERT_TRUE(testsupport::waitFor([&] { return result.done; }, 20000));
    EXPECT_EQ(result.status, LoginStatus::Success);
    EXPECT_EQ(manager.userInfo()->loginId.toStdString(), "10086001");

    // The size check is an ASSERT because the lines below index the first element. Exactly one
    // exchange also rules out a repeated request.
    const QList<QJsonObject> exchanges = requestsTo("/sapi/exchange/c");
    ASSERT_EQ(exchanges.size(), 1);
    EXPECT_EQ(formValue(exchanges[0], "appSessionToken").toStdString(), "halvex-token");
    EXPECT_EQ(formValue(exchanges[0], "passport").toStdString(), "viewer@example.com");
    EXPECT_EQ(headersOf(exchanges[0]).value("PP-GID").toString().toStdString(), "halvex-gid");
    EXPECT_TRUE(requestsTo("/sapi/g").isEmpty()) << "the carried-over gid is used";
    EXPECT_TRUE(QFile::exists(halvexAccountPath())) << "the other product's file is only read";
    // The carried-over gid has to end up in the program's own private storage as well as in the
    // request header.
    EXPECT_FALSE(PrivStorage::instance()->value("App/gidinf").toString().isEmpty());
    EXPECT_TRUE(QFile::exists(userInfoFilePath()));

    // A later sign-in of the same process does not read the files again.
    QFile::remove(halvexAccountPath());
    // A fresh record is needed: the first one already has done set, so waiting on it would end at
    // once. With the player's file gone, this success has to come from what the process already
    // holds.
    LoginResult again;
    EXPECT_TRUE(manager.autoLogin(0, recordInto(again), true));
    ASSERT_TRUE(testsupport::waitFor([&] { return again.done; }, 20000));
    EXPECT_EQ(again.status, LoginStatus::Success);
}

TEST(StoredAccount, NoTokenNeedsSignInAtOnce)
{
    pointServicesAtStandin();
    UserInfoManager manager;
    manager.userInfo()->token.clear();
    LoginResult result;
    EXPECT_FALSE(manager.autoLogin(0, recordInto(result), false));
    // Checked without waiting: when autoLogin returns false, the callback has already run inside
    // the call.
    EXPECT_TRUE(result.done) << "before autoLogin returns";
    EXPECT_EQ(result.status, LoginStatus::NeedLogin);
}
