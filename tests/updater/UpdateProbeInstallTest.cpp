// The probe tool end to end: a signed test installer is downloaded, verified and
// started as the program quits, with "/AutoInstall=1" among its arguments.
#include "UpdateServer.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// The defaults stand for a probe that did not finish in time. An exit code of -1 matches neither
// the 0 nor the 1 that the tests expect.
struct ProbeRun {
    int exitCode = -1;
    QString output;
};

// The manifest address goes to the probe as an argument, while the trusted key is written to a
// settings file in the user's configuration folder. The file is truncated on each run, so a key
// from an earlier test doesn't remain.
ProbeRun runProbe(const QString &manifest, const QString &publicKeyLine)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QDir().mkpath(config);
    QFile dev(config + QStringLiteral("/ZyOrvennaDevConfig.ini"));
    if (dev.open(QIODevice::WriteOnly | QIODevice::Truncate))
        dev.write("[Update]\npublicKey=" + publicKeyLine.toLatin1() + "\n");
    // Closing flushes the key to disk before the probe is started.
    dev.close();

    QProcess p;
    // Error output is merged into the same text, so a failed expectation that prints the output
    // shows it too.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(testsupport::env("QUILLON_BINARY_DIR") + QStringLiteral("/bin/updateprobe"),
            {QStringLiteral("--manifest"), manifest, QStringLiteral("--download")});
    ProbeRun run;
    // On a timeout the local QProcess is destroyed by the return, which kills the probe.
    if (!p.waitForFinished(120000))
        return run;
    run.exitCode = p.exitCode();
    run.output = QString::fromUtf8(p.readAll());
    return run;
}

// A folder of the test's own with a signing key and the installer's paths.
struct ProbeFolder {
    // Members are initialised in the order they are declared, so folder is set first. The comma
    // expression then creates the directory before TestSigner writes its key files into it; moving
    // signer above folder in the struct would break this.
    explicit ProbeFolder(const QString &name)
        : folder(testsupport::scratchDir() + QLatin1Char('/') + name),
          signer((QDir().mkpath(folder), folder)),
          installer(folder + QStringLiteral("/ZyOrvennaSetup.sh")),
          record(folder + QStringLiteral("/args.txt"))
    {
    }
    QString folder;
    TestSigner signer;
    QString installer;
    QString record;
};

} // namespace

TEST(UpdateProbeInstall, SignedInstallerRunsAtQuitWithAutoInstall)
{
    ProbeFolder probe(QStringLiteral("probe"));
    const TestSigner &signer = probe.signer;
    ASSERT_TRUE(signer.ok());
    const QString &installer = probe.installer, &record = probe.record;
    ASSERT_TRUE(writeInstaller(installer, record, 9 * 1024 * 1024));
    ASSERT_TRUE(signer.sign(installer));
    UpdateServer server(installer, installer + QStringLiteral(".sig"));
    ASSERT_TRUE(server.ok());

    const ProbeRun run = runProbe(server.manifest(QStringLiteral("version=1.1.4")), signer.publicKeyLine());
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    // The newline is part of the searched text, so a longer number that begins with the same digit
    // doesn't match.
    EXPECT_TRUE(run.output.contains(QStringLiteral("status=2\n")));
    EXPECT_TRUE(run.output.contains(QStringLiteral("status=4\n")));
    EXPECT_TRUE(run.output.contains(QStringLiteral("progress=100\n")));
    EXPECT_TRUE(run.output.contains(QStringLiteral("status=5\n"))) << run.output.toStdString();

    // The installer is started as the probe quits and can outlive it, so its record may appear
    // after runProbe() has returned. A missing file has size 0 and keeps the wait going.
    ASSERT_TRUE(testsupport::waitFor([&] { return QFile(record).size() > 0; }, 10000));
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The record holds one argument a line, and others may stand beside this one.
    EXPECT_TRUE(f.readAll().split('\n').contains("/AutoInstall=1"));
}

TEST(UpdateProbeInstall, BadSignatureEndsAtDownloadFailedAndNothingRuns)
{
    ProbeFolder probe(QStringLiteral("probe-bad"));
    const TestSigner &signer = probe.signer;
    ASSERT_TRUE(signer.ok());
    const QString &installer = probe.installer, &record = probe.record;
    ASSERT_TRUE(writeInstaller(installer, record, 64 * 1024));
    ASSERT_TRUE(signer.sign(installer));
    // The installer is signed properly and the server is told to spoil the signature, so the
    // signature is the one thing wrong in this run.
    UpdateServer server(installer, installer + QStringLiteral(".sig"), {QStringLiteral("--bad-signature")});
    ASSERT_TRUE(server.ok());

    const ProbeRun run = runProbe(server.manifest(QStringLiteral("version=1.1.4")), signer.publicKeyLine());
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("status=6\n")));
    EXPECT_FALSE(run.output.contains(QStringLiteral("status=5\n")));
    // The probe has already exited, but a script it had started might still be writing. The second
    // of waiting gives such a script time to show itself.
    testsupport::waitFor([&] { return QFile::exists(record); }, 1000);
    EXPECT_FALSE(QFile::exists(record));
}

// The signature vouches for one installer, under its name, as one version: anything
// else offered with it is refused before it runs.
TEST(UpdateProbeInstall, SignatureBindsTheInstallerToItsNameAndVersion)
{
    const struct {
        const char *name;
        const char *signedVersion;
        const char *signedName;   // null: the installer's own
        bool signAnotherFile;     // the signature is another installer's
        const char *offeredVersion;
        bool installs;
    } cases[] = {
        {"the right one", "1.1.4", nullptr, false, "1.1.4", true},
        {"an older installer replayed as a newer version", "1.1.3", nullptr, false, "9.9.9.9", false},
        {"another file's signature", "1.1.4", nullptr, true, "1.1.4", false},
        {"a changed version", "1.1.4", nullptr, false, "1.1.5", false},
        {"signed under another name", "1.1.4", "Other.sh", false, "1.1.4", false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case its own folder, probe-bind-0, probe-bind-1 and so on. The
        // record written by the case that installs therefore can't be taken for a run in a later
        // one.
        ProbeFolder probe(QStringLiteral("probe-bind-%1").arg(n++));
        const TestSigner &signer = probe.signer;
        ASSERT_TRUE(signer.ok());
        const QString &installer = probe.installer, &record = probe.record, &folder = probe.folder;
        ASSERT_TRUE(writeInstaller(installer, record, 64 * 1024));
        QString signature = installer + QStringLiteral(".sig");
        if (c.signAnotherFile) {
            // The other installer has the same file name and is signed as the same version, so
            // only its content tells the two apart. At 48 KiB instead of 64 its digest differs.
            const QString other = folder + QStringLiteral("/other/ZyOrvennaSetup.sh");
            QDir().mkpath(QFileInfo(other).path());
            // Both scripts write to the same record, so a run of either one would be noticed.
            ASSERT_TRUE(writeInstaller(other, record, 48 * 1024));
            ASSERT_TRUE(signer.sign(other, QString::fromLatin1(c.signedVersion)));
            signature = other + QStringLiteral(".sig");
        } else {
            // A null name becomes an empty string, for which sign() uses the installer's own file
            // name.
            ASSERT_TRUE(signer.sign(installer, QString::fromLatin1(c.signedVersion),
                                    c.signedName ? QString::fromLatin1(c.signedName) : QString()));
        }
        UpdateServer server(installer, signature);
        ASSERT_TRUE(server.ok());

        const ProbeRun run = runProbe(server.manifest(QStringLiteral("version=%1").arg(c.offeredVersion)),
                                      signer.publicKeyLine());
        if (c.installs) {
            EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
            EXPECT_TRUE(run.output.contains(QStringLiteral("status=5\n"))) << run.output.toStdString();
            EXPECT_TRUE(testsupport::waitFor([&] { return QFile(record).size() > 0; }, 10000));
        } else {
            EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
            EXPECT_TRUE(run.output.contains(QStringLiteral("status=6\n"))) << run.output.toStdString();
            EXPECT_FALSE(run.output.contains(QStringLiteral("status=5\n")));
            // This wait should run out; only then does the missing record mean that nothing was
            // started.
            testsupport::waitFor([&] { return QFile::exists(record); }, 1000);
            EXPECT_FALSE(QFile::exists(record));
        }
    }
}
