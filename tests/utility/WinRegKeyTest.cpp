#include "platform/os/registry/WinRegKey.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

TEST(WinRegKey, StoresValuesUnderTheUsersConfigFolder)
{
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_FALSE(configHome.isEmpty());
    EXPECT_EQ(WinRegKey::storePath(), configHome + "/ZyOrvenna/registry.ini");

    {
        WinRegKey key;
        ASSERT_EQ(key.Open(WinRegKey::HKEY_CURRENT_USER, "SOFTWARE\\TARVO", WinRegKey::KEY_WRITE),
                  WinRegKey::ERROR_SUCCESS);
        EXPECT_EQ(key.SetStringValue("gidinf", QString::fromUtf8("R2lk/5+8=中")), WinRegKey::ERROR_SUCCESS);
        EXPECT_EQ(key.SetStringValue("path\\with/separators", "v"), WinRegKey::ERROR_SUCCESS);
        EXPECT_EQ(key.SetStringValue("long", QString(300, 'x')), WinRegKey::ERROR_SUCCESS);
        QString ignored;
        EXPECT_EQ(key.QueryStringValue("gidinf", ignored), WinRegKey::ERROR_ACCESS_DENIED);
        key.Close();
    }
    EXPECT_TRUE(QFileInfo::exists(WinRegKey::storePath()));

    // key paths and value names compare without regard to case or separator style
    WinRegKey key;
    ASSERT_EQ(key.Open(WinRegKey::HKEY_CURRENT_USER, "software/Tarvo", WinRegKey::KEY_READ),
              WinRegKey::ERROR_SUCCESS);
    QString value;
    EXPECT_EQ(key.QueryStringValue("GIDINF", value, 260), WinRegKey::ERROR_SUCCESS);
    EXPECT_EQ(value, QString::fromUtf8("R2lk/5+8=中"));
    EXPECT_EQ(key.QueryStringValue("path\\with/separators", value), WinRegKey::ERROR_SUCCESS);
    EXPECT_EQ(value, "v");

    value = "unchanged";
    EXPECT_EQ(key.QueryStringValue("long", value, 260), WinRegKey::ERROR_MORE_DATA);
    EXPECT_EQ(value, "unchanged");
    EXPECT_EQ(key.QueryStringValue("long", value), WinRegKey::ERROR_SUCCESS);
    EXPECT_EQ(value.size(), 300);
    EXPECT_EQ(key.QueryStringValue("missing", value), WinRegKey::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.SetStringValue("gidinf", "x"), WinRegKey::ERROR_ACCESS_DENIED);
    key.Close();
    EXPECT_EQ(key.QueryStringValue("gidinf", value), WinRegKey::ERROR_INVALID_HANDLE);
}

TEST(WinRegKey, MissingKeysAreNotFound)
{
    struct Case { WinRegKey::Root root; const char *path; long result; };
    const Case cases[] = {
        {WinRegKey::HKEY_CURRENT_USER, "SOFTWARE\\NoSuchVendor", WinRegKey::ERROR_FILE_NOT_FOUND},
        {WinRegKey::HKEY_LOCAL_MACHINE, "SOFTWARE\\TARVO", WinRegKey::ERROR_FILE_NOT_FOUND},
        {WinRegKey::HKEY_CURRENT_USER, "", WinRegKey::ERROR_INVALID_HANDLE},
    };
    for (const Case &c : cases) {
        WinRegKey key;
        EXPECT_EQ(key.Open(c.root, c.path, WinRegKey::KEY_READ), c.result) << c.path;
        QString value;
        EXPECT_EQ(key.QueryStringValue("gidinf", value), WinRegKey::ERROR_INVALID_HANDLE);
    }
}
