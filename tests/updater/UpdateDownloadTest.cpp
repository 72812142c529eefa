// Downloading, verifying and starting the installer against the update server.
#include "UpdateServer.h"

#include "core/updater/JsonUpdater.h"
#include "TestSupport.h"
#include "platform/utility/Util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using updater::JsonUpdater;

namespace {

// 9 MiB is 9437184 bytes, large enough to be fetched in four parts of 2359296 bytes each when the
// server allows ranges. The 3 MiB row further down still comes in one request.
constexpr qint64 kLarge = 9 * 1024 * 1024;

// Tests call serve() before makeUpdater(), since the manifest address holds the running server's
// port, and then drive the updater through checkAndDownload(). The server's request log and the
// installer's record file show what was fetched and what was run.
class UpdateDownload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::scratchDir() + QStringLiteral("/dl-")
                 + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A record left by an earlier run would look like an installer that had started, so each
        // test begins with an empty folder under its own name. The folder has to exist before the
        // signer writes its key there.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        record = folder + QStringLiteral("/installer-args.txt");
        signer = std::make_unique<TestSigner>(folder);
        ASSERT_TRUE(signer->ok());
    }

    // A signed installer of `size` bytes served with the given switches.
    void serve(qint64 size, const QStringList &switches = {})
    {
        installer = folder + QStringLiteral("/ZyOrvennaSetup.sh");
        ASSERT_TRUE(writeInstaller(installer, record, size));
        ASSERT_TRUE(signer->sign(installer));
        // The new server is started before the assignment destroys the old one. Each has its own
        // log, so in the tests that loop over rows installerGets() counts the current row's
        // requests only.
        server = std::make_unique<UpdateServer>(installer, installer + QStringLiteral(".sig"), switches);
        ASSERT_TRUE(server->ok());
    }

    std::unique_ptr<JsonUpdater> makeUpdater()
    {
        auto u = std::make_unique<JsonUpdater>();
        u->setLocalVersion(QStringLiteral("1.1.3.0"));
        u->setManifestUrl(QUrl(server->manifest(QStringLiteral("version=1.1.4"))));
        u->setTrustedPublicKey(signer->publicKeyPem());
        return u;
    }

    // Check, then download; the status the download ends in.
    Updater::Status checkAndDownload(JsonUpdater &u)
    {
        u.checkUpdate();
        testsupport::waitFor([&] { return u.getStatus() != Updater::NotChecked; }, 40000);
        // Without an offer no download is started, and the check's own result goes back to the
        // caller, where it fails the comparison with the expected end.
        if (u.getStatus() != Updater::UpdateAvailable)
            return u.getStatus();
        u.downloadUpdate();
        // Success and failure both end the wait, so a refused installer doesn't use up the full
        // minute.
        testsupport::waitFor([&] {
            return u.getStatus() == Updater::ReadyToInstall || u.getStatus() == Updater::DownloadFailed;
        }, 60000);
        return u.getStatus();
    }

    // Log entries with another method or path, such as the manifest request, are left out, so the
    // size of the list is the number of requests for the installer's content.
    QList<QJsonObject> installerGets() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : server->requests()) {
            if (r.value(QStringLiteral("method")).toString() == QLatin1String("GET")
                && r.value(QStringLiteral("path")).toString() == QLatin1String("/ZyOrvennaSetup.sh"))
                out.append(r);
        }
        return out;
    }

    // This lies in the program's temporary folder and not in the test's own, so SetUp() doesn't
    // clear it. A failed or cancelled download has to remove it itself.
    static QString downloadTarget() { return Util::getTempPath() + QStringLiteral("/ZyOrvennaSetup.sh"); }

    QString folder, record, installer;
    std::unique_ptr<TestSigner> signer;
    std::unique_ptr<UpdateServer> server;
};

} // namespace

TEST_F(UpdateDownload, LargeInstallerArrivesInFourRangedPartsAndVerifies)
{
    serve(kLarge);
    auto u = makeUpdater();
    QList<int> percents;
    QObject::connect(u.get(), &JsonUpdater::downloadProgress, [&](int p) { percents << p; });
    ASSERT_EQ(checkAndDownload(*u), Updater::ReadyToInstall);

    const QList<QJsonObject> gets = installerGets();
    QStringList ranges;
    for (const QJsonObject &g : gets)
        ranges << g.value(QStringLiteral("range")).toString();
    // The parts may reach the server in any order. Sorting as text is enough here because the
    // start offsets begin with different digits: 0, 2, 4 and 7.
    ranges.sort();
    // Both ends of a range are inclusive: the first part is bytes 0 to 2359295, and the last ends
    // at 9437183, one below the file size.
    EXPECT_EQ(ranges, (QStringList{"bytes=0-2359295", "bytes=2359296-4718591", "bytes=4718592-7077887",
                                   "bytes=7077888-9437183"}));
    const QString file = u->getDownloadedFile();
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("ZyOrvennaSetup.sh"));
    EXPECT_EQ(sha256Of(file), sha256Of(installer));
    // Runnable by its owner only, and only now that it is verified.
    EXPECT_EQ(int(QFileInfo(file).permissions() & 0x7077), 0x7000);
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_EQ(percents.last(), 100);
    // Four parts progress at once, yet the reported total must not step back. Equal neighbours are
    // allowed.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_FALSE(QFile::exists(record)); // scheduled for the quit, not started
}

TEST_F(UpdateDownload, SmallOrUnrangedInstallersComeInOneRequest)
{
    struct Row { qint64 size; QStringList switches; };
    // The first row is large enough to split but its server offers no ranges; the second has
    // ranges but is too small to split. Either reason alone must lead to a single plain request.
    const Row rows[] = {{kLarge, {"--no-ranges"}}, {3 * 1024 * 1024, {}}};
    for (const Row &r : rows) {
        serve(r.size, r.switches);
        auto u = makeUpdater();
        ASSERT_EQ(checkAndDownload(*u), Updater::ReadyToInstall) << r.size;
        const QList<QJsonObject> gets = installerGets();
        ASSERT_EQ(gets.size(), 1);
        // The log has to hold an explicit JSON null here. A missing key would give an undefined
        // value, for which isNull() is false.
        EXPECT_TRUE(gets.first().value(QStringLiteral("range")).isNull());
        EXPECT_EQ(sha256Of(u->getDownloadedFile()), sha256Of(installer));
    }
}

TEST_F(UpdateDownload, FaultyServersEndInDownloadFailedWithoutAFile)
{
    struct Row { const char *what; qint64 size; QStringList switches; };
    // The rows fail at different stages: while parts are fetched, in a single body that ends
    // early, and at the signature check. All must leave the same state, with no file name, no file
    // on disk and nothing to start.
    const Row rows[] = {
        {"ignores Range", kLarge, {"--ignore-range"}},
        {"cuts ranged parts", kLarge, {"--truncate"}},
        {"cuts the single body", kLarge, {"--no-ranges", "--truncate"}},
        {"bad signature", kLarge, {"--bad-signature"}},
        {"no signature", 4096, {"--no-signature"}},
    };
    for (const Row &r : rows) {
        serve(r.size, r.switches);
        auto u = makeUpdater();
        EXPECT_EQ(checkAndDownload(*u), Updater::DownloadFailed) << r.what;
        EXPECT_TRUE(u->getDownloadedFile().isEmpty()) << r.what;
        EXPECT_FALSE(QFile::exists(downloadTarget())) << r.what;
        u->update(); // nothing to start
        // The wait is expected to run out. It gives an installer that was started by mistake time
        // to write its record before the next line looks for it.
        testsupport::waitFor([&] { return QFile::exists(record); }, 300);
        EXPECT_FALSE(QFile::exists(record)) << r.what;
    }
}

TEST_F(UpdateDownload, AnInstallerAnnouncedBeyondAnyInstallerIsNeitherSizedNorFetched)
{
    // The server announces 2^40 bytes, which is 1 TiB, for a file of 4096. The cast comes before
    // the shift because 1 << 40 doesn't fit an int.
    serve(4096, {"--announce", QString::number(qint64(1) << 40)});
    auto u = makeUpdater();
    EXPECT_EQ(checkAndDownload(*u), Updater::DownloadFailed);
    EXPECT_TRUE(installerGets().isEmpty());
    EXPECT_FALSE(QFile::exists(downloadTarget()));
}

TEST_F(UpdateDownload, AManifestWithoutAnInstallerAddressFailsTheDownload)
{
    serve(4096);
    auto u = makeUpdater();
    // The version still makes an offer, but the empty url leaves the download without an address,
    // so it must fail before any request for the installer.
    u->setManifestUrl(QUrl(server->manifest(QStringLiteral("version=1.1.4&url="))));
    EXPECT_EQ(checkAndDownload(*u), Updater::DownloadFailed);
    EXPECT_TRUE(installerGets().isEmpty());
}

TEST_F(UpdateDownload, AKeyOtherThanTheTrustedOneIsRefused)
{
    serve(4096);
    auto u = makeUpdater();
    // The parent folder is used because a second signer in the same folder would overwrite the
    // first one's signing-key.pem.
    TestSigner other(folder + QStringLiteral("/.."));
    ASSERT_TRUE(other.ok());
    u->setTrustedPublicKey(other.publicKeyLine());
    EXPECT_EQ(checkAndDownload(*u), Updater::DownloadFailed);
    auto unkeyed = makeUpdater();
    // An empty key must refuse the download and not switch the signature check off.
    unkeyed->setTrustedPublicKey(QString());
    EXPECT_EQ(checkAndDownload(*unkeyed), Updater::DownloadFailed);
}

TEST_F(UpdateDownload, VerifiedInstallerStartsWithAutoInstallAndATamperedOneNever)
{
    serve(64 * 1024);
    auto u = makeUpdater();
    ASSERT_EQ(checkAndDownload(*u), Updater::ReadyToInstall);

    // Changed on disk after its check: refused, status unchanged.
    {
        QFile f(u->getDownloadedFile());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Offset 20 is the backslash in the script's printf format, so the changed script would
        // still write its record if it ran. A missing record therefore means it was refused, not
        // that it was broken.
        f.seek(20);
        f.write("X");
    }
    u->update();
    testsupport::waitFor([&] { return QFile::exists(record); }, 1500);
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_EQ(u->getStatus(), Updater::ReadyToInstall);

    // A fresh download of the same file replaces it and runs.
    u->setStatus(Updater::UpdateAvailable);
    // The status was put back first, because the old ReadyToInstall would end the wait below
    // before the new download had finished.
    u->downloadUpdate();
    ASSERT_TRUE(testsupport::waitFor([&] { return u->getStatus() == Updater::ReadyToInstall; }, 30000));
    u->update();
    // The shell creates the record when it sets up the redirection and fills it afterwards, so
    // existence alone could mean an empty file.
    ASSERT_TRUE(testsupport::waitFor([&] { return QFile::exists(record) && QFileInfo(record).size() > 0; }, 10000));
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("/AutoInstall=1\n"));
    EXPECT_EQ(u->getStatus(), Updater::NoUpdate);
}

TEST_F(UpdateDownload, CancelEndsOnceAndRemovesTheFile)
{
    serve(kLarge, {"--rate", "1000000"});
    auto u = makeUpdater();
    u->checkUpdate();
    ASSERT_TRUE(testsupport::waitFor([&] { return u->getStatus() == Updater::UpdateAvailable; }, 20000));
    // The spy is attached after the offer has arrived, so it counts only the changes made by the
    // download and its cancelling.
    QSignalSpy changes(u.get(), &Updater::statusChanged);
    u->downloadUpdate();
    // Waiting for all four requests makes the cancel meet four open transfers, each of which could
    // report its own failure.
    ASSERT_TRUE(testsupport::waitFor([&] { return installerGets().size() == 4; }, 20000));
    testsupport::waitFor([] { return false; }, 300);
    u->cancelDownload();
    u->cancelDownload();
    // A condition that is never true makes this a plain pause, in which a late second failure
    // signal would still be counted.
    testsupport::waitFor([] { return false; }, 300);
    EXPECT_EQ(u->getStatus(), Updater::DownloadFailed);
    ASSERT_EQ(changes.count(), 2); // 4, then 6 once
    EXPECT_FALSE(QFile::exists(downloadTarget()));
}

TEST_F(UpdateDownload, AutomaticDownloadSkipsTheOfferAndANewerCheckAfterReadyIsNoUpdate)
{
    serve(4096);
    auto u = makeUpdater();
    u->setAutomaticDownload(true);
    QList<int> seen;
    QObject::connect(u.get(), &Updater::statusChanged, [&](Updater::Status s) { seen << int(s); });
    u->checkUpdate();
    ASSERT_TRUE(testsupport::waitFor([&] { return u->getStatus() == Updater::ReadyToInstall; }, 30000));
    // The download starts straight from the check: 4 while it runs, then 5 for ReadyToInstall. An
    // offer would show as a further entry in front.
    EXPECT_EQ(seen, (QList<int>{4, 5}));

    // The same version is offered again, but its installer is already waiting, so the check
    // reports NoUpdate without dropping the downloaded file.
    u->checkUpdate();
    ASSERT_TRUE(testsupport::waitFor([&] { return u->getStatus() == Updater::NoUpdate; }, 30000));
    EXPECT_FALSE(u->getDownloadedFile().isEmpty()); // still scheduled for the quit
}
