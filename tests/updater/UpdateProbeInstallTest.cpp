// The probe tool end to end: a signed test installer is downloaded, verified and
// started as the program quits, with "/AutoInstall=1" among its arguments.
#include "UpdateServer.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

struct ProbeRun {
    int exitCode = -1;
    QString output;
};

ProbeRun runProbe(const QString &manifest, const QString &publicKeyLine)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QDir().mkpath(config);
    QFile dev(config + QStringLiteral("/ZyOrvennaDevConfig.ini"));
    if (dev.open(QIODevice::WriteOnly | QIODevice::Truncate))
        dev.write("[Update]\npublicKey=" + publicKeyLine.toLatin1() + "\n");
    dev.close();

    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(testsupport::env("QUILLON_BINARY_DIR") + QStringLiteral("/bin/updateprobe"),
            {QStringLiteral("--manifest"), manifest, QStringLiteral("--download")});
    ProbeRun run;
    if (!p.waitForFinished(120000))
        return run;
    run.exitCode = p.exitCode();
    run.output = QString::fromUtf8(p.readAll());
    return run;
}

} // namespace

TEST(UpdateProbeInstall, SignedInstallerRunsAtQuitWithAutoInstall)
{
    const QString folder = testsupport::scratchDir() + QStringLiteral("/probe");
    QDir().mkpath(folder);
    TestSigner signer(folder);
    ASSERT_TRUE(signer.ok());
    const QString installer = folder + QStringLiteral("/ZyOrvennaSetup.sh");
    const QString record = folder + QStringLiteral("/args.txt");
    ASSERT_TRUE(writeInstaller(installer, record, 9 * 1024 * 1024));
    ASSERT_TRUE(signer.sign(installer));
    UpdateServer server(installer, installer + QStringLiteral(".sig"));
    ASSERT_TRUE(server.ok());

    const ProbeRun run = runProbe(server.manifest(QStringLiteral("version=1.1.4")), signer.publicKeyLine());
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("status=2\n")));
    EXPECT_TRUE(run.output.contains(QStringLiteral("status=4\n")));
    EXPECT_TRUE(run.output.contains(QStringLiteral("progress=100\n")));
    EXPECT_TRUE(run.output.contains(QStringLiteral("status=5\n"))) << run.output.toStdString();

    ASSERT_TRUE(testsupport::waitFor([&] { return QFile(record).size() > 0; }, 10000));
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().split('\n').contains("/AutoInstall=1"));
}

TEST(UpdateProbeInstall, BadSignatureEndsAtDownloadFailedAndNothingRuns)
{
    const QString folder = testsupport::scratchDir() + QStringLiteral("/probe-bad");
    QDir().mkpath(folder);
    TestSigner signer(folder);
    ASSERT_TRUE(signer.ok());
    const QString installer = folder + QStringLiteral("/ZyOrvennaSetup.sh");
    const QString record = folder + QStringLiteral("/args.txt");
    ASSERT_TRUE(writeInstaller(installer, record, 64 * 1024));
    ASSERT_TRUE(signer.sign(installer));
    UpdateServer server(installer, installer + QStringLiteral(".sig"), {QStringLiteral("--bad-signature")});
    ASSERT_TRUE(server.ok());

    const ProbeRun run = runProbe(server.manifest(QStringLiteral("version=1.1.4")), signer.publicKeyLine());
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("status=6\n")));
    EXPECT_FALSE(run.output.contains(QStringLiteral("status=5\n")));
    testsupport::waitFor([&] { return QFile::exists(record); }, 1000);
    EXPECT_FALSE(QFile::exists(record));
}
