// Settings files left by an older version, open to others, are tightened on first use
// and their values are kept.
#include "config/AppConfig.h"
#include "config/PrivStorage.h"

#include "platform/utility/Util.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The mode is set by chmod after writing, because the umask would otherwise decide it. A failed
// assertion here leaves only this helper, not the calling test.
void writeLoose(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0644);
}

} // namespace

TEST(ConfigOlderFiles, AreTightenedAndKeepTheirValues)
{
    const QString configs = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/ZyOrvenna/Configs");
    ASSERT_TRUE(QDir().mkpath(configs));
    ::chmod(QFile::encodeName(configs).constData(), 0755);
    const char id[] = "0f4d2c8e-5b7a-4e21-9c3d-7a1b2c3d4e5f";
    writeLoose(configs + QStringLiteral("/PrivStorage.ini"), QByteArray("[App]\nuuid=") + id + "\n");
    writeLoose(configs + QStringLiteral("/AppConfig.ini"), "[Video]\nbitrate=2500\n");

    // Comes after both files are in place, so that the first reads below meet the old files and
    // not fresh ones.
    Util::initPaths(QStringLiteral("ZyOrvenna"));
    EXPECT_EQ(PrivStorage::deviceUuid().toStdString(), id);
    // 2500 differs from the default bitrate of 6000, so this passes only if the value came from
    // the file.
    EXPECT_EQ(AppConfig::bitrate(), 2500);

    // The modes are checked after the reads, when both stores have been used.
    EXPECT_EQ(testsupport::fileMode(configs), 0700);
    EXPECT_EQ(testsupport::fileMode(configs + QStringLiteral("/PrivStorage.ini")), 0600);
    EXPECT_EQ(testsupport::fileMode(configs + QStringLiteral("/AppConfig.ini")), 0600);
}
