// The update prompt driving the real updater against the update server.
#include "DialogDriver.h"

#include "../updater/UpdateServer.h"
#include "core/updater/JsonUpdater.h"
#include "platform/utility/Util.h"
#include "ui/dialogs/UIUpdatePrompt.h"
#include "ui/kit/Toast.h"
#include "ui_UpdatePrompt.h"

#include "KitAssets.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using updater::JsonUpdater;

namespace {

// 9437184, big enough that a rate-limited download is still running when a test stops the server
// or presses cancel after the first progress.
constexpr qint64 kSize = 9 * 1024 * 1024;

// Gives each test a signed installer in a folder of its own. serve() offers it from a local server
// and checkedUpdater() returns an updater that has already found it, so a test starts at the point
// where the prompt would open. The server has to outlive the download, because destroying it is
// how a test breaks the connection.
class UpdatePrompt : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { kittest::setUpLikeTheProgram(); }

    void SetUp() override
    {
        // Named after the running test, so tests do not share files, and emptied first so that
        // nothing from an earlier run is picked up.
        folder = testsupport::scratchDir() + QStringLiteral("/prompt-")
                 + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // The order matters: the signer comes first, and the installer is signed only once it is
        // fully written, since a signature covers the final bytes. A failed ASSERT here leaves
        // SetUp, and the test body is then not run.
        signer = std::make_unique<TestSigner>(folder);
        ASSERT_TRUE(signer->ok());
        installer = folder + QStringLiteral("/ZyOrvennaSetup.sh");
        ASSERT_TRUE(writeInstaller(installer, folder + QStringLiteral("/args.txt"), kSize));
        ASSERT_TRUE(signer->sign(installer));
    }

    std::unique_ptr<UpdateServer> serve(const QStringList &switches)
    {
        auto server = std::make_unique<UpdateServer>(installer, installer + QStringLiteral(".sig"), switches);
        EXPECT_TRUE(server->ok());
        return server;
    }

    // An updater that has found version 1.1.4 on the server.
    std::unique_ptr<JsonUpdater> checkedUpdater(const UpdateServer &server)
    {
        auto u = std::make_unique<JsonUpdater>();
        // Lower than the 1.1.4 in the manifest, so the check has an update to report.
        u->setLocalVersion(QStringLiteral("1.1.3.0"));
        u->setManifestUrl(QUrl(server.manifest(QStringLiteral("version=1.1.4"))));
        // The key belongs to this test's own signer, so it matches the signature made in SetUp and
        // no other.
        u->setTrustedPublicKey(signer->publicKeyPem());
        u->checkUpdate();
        // The result of the wait is not needed: after 40 s without an answer the status is still
        // NotChecked and the next line fails.
        testsupport::waitFor([&] { return u->getStatus() != Updater::NotChecked; }, 40000);
        EXPECT_EQ(u->getStatus(), Updater::UpdateAvailable);
        return u;
    }

    // Where the tests look for the downloaded file. It lies in the temp path, not in the test's
    // folder, so it is a different file from installer.
    static QString target() { return Util::getTempPath() + QStringLiteral("/ZyOrvennaSetup.sh"); }

    QString folder, installer;
    std::unique_ptr<TestSigner> signer;
};

} // namespace

TEST_F(UpdatePrompt, DownloadRisesToOneHundredAndEndsWithOne)
{
    auto server = serve({QStringLiteral("--rate"), QStringLiteral("4000000")});
    auto u = checkedUpdater(*server);
    UIUpdatePrompt prompt(false, false, nullptr);
    prompt.setUpdateContent(QStringLiteral("1.新的场景编辑\n2.更稳定的推流"));
    prompt.setUpdater(u.get());
    QList<int> values;
    QObject::connect(prompt.form()->downloadProgressBar, &QProgressBar::valueChanged, [&](int v) { values << v; });
    // Stays -1 if Downloading is never reported, so the check for page 1 also proves that the
    // signal came.
    int pageDuringDownload = -1;
    QObject::connect(u.get(), &Updater::statusChanged, [&](Updater::Status s) {
        if (s == Updater::Downloading)
            pageDuringDownload = prompt.form()->stackedWidget->currentIndex();
    });

    EXPECT_EQ(dialogtest::runAndPress([&] { return prompt.exec(); }, QStringLiteral("立即更新")), 1);
    EXPECT_EQ(pageDuringDownload, 1);
    // valueChanged fires only when the value differs from the last one, so three entries are three
    // real steps. With fewer, the check for rising order would prove little.
    ASSERT_GE(values.size(), 3);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(values.last(), 100);
    EXPECT_EQ(prompt.form()->lblProgressText->text(), QStringLiteral("100% 下载完成后自动安装"));
    EXPECT_EQ(u->getStatus(), Updater::ReadyToInstall);
    EXPECT_EQ(sha256Of(u->getDownloadedFile()), sha256Of(installer));
    EXPECT_EQ(prompt.form()->lblUpdateContent->text(), QStringLiteral("1.新的场景编辑\n2.更稳定的推流"));
}

TEST_F(UpdatePrompt, ServerGoneMidwayShowsTheNetworkToastAndARetrySucceeds)
{
    auto server = serve({QStringLiteral("--rate"), QStringLiteral("600000")});
    auto u = checkedUpdater(*server);
    UIUpdatePrompt prompt(false, false, nullptr);
    prompt.setUpdater(u.get());
    Ui::UpdatePrompt *f = prompt.form();
    int progressReports = 0;
    QObject::connect(f->downloadProgressBar, &QProgressBar::valueChanged, [&] { ++progressReports; });

    bool sawToast = false, partialGone = false, retried = false;
    int reportsBeforeRetry = 0;
    std::unique_ptr<UpdateServer> second;
    QTimer script;
    script.setInterval(20);
    // Runs inside exec() as a small state machine. While the first server lives, it waits for
    // progress and then stops it. Once that server is gone, it waits for DownloadFailed, checks
    // the prompt and retries. After retried is set, neither branch is entered again.
    QObject::connect(&script, &QTimer::timeout, [&] {
        if (!retried && server && f->downloadProgressBar->value() > 0) {
            server.reset(); // the server stops in the middle of the download
            return;
        }
        if (!retried && !server && u->getStatus() == Updater::DownloadFailed) {
            Toast *toast = prompt.toast();
            sawToast = toast && toast->isVisible() && toast->label()->text() == QStringLiteral("网络异常，请重试下载");
            // Looked up before the retry, which would write to the same path again.
            partialGone = !QFile::exists(target());
            EXPECT_EQ(f->stackedWidget->currentIndex(), 0);
            EXPECT_EQ(f->downloadProgressBar->value(), 0);
            // Held by a variable outside the handler, because the server must keep running after
            // this tick until the retried download ends. Its address may differ from the first
            // one's, hence the new download URL.
            second = serve({});
            u->setDownloadUrl(QUrl(second->base() + QStringLiteral("/ZyOrvennaSetup.sh")));
            // Set before the click, so that a later tick cannot start another retry, whatever the
            // click sets off.
            retried = true;
            reportsBeforeRetry = progressReports;
            f->btnUpdate->click();
        }
    });
    script.start();
    // A hang must fail the test rather than wait forever.
    QTimer::singleShot(90000, &prompt, [&] { prompt.done(-2); });

    // runAndPress presses the button only once, as its timer stops at the first dialog found; the
    // second press has to come from the script above.
    EXPECT_EQ(dialogtest::runAndPress([&] { return prompt.exec(); }, QStringLiteral("立即更新")), 1);
    EXPECT_TRUE(retried);
    EXPECT_TRUE(sawToast);
    EXPECT_TRUE(partialGone);
    EXPECT_EQ(u->getStatus(), Updater::ReadyToInstall);
    EXPECT_EQ(sha256Of(u->getDownloadedFile()), sha256Of(installer));
    EXPECT_GT(progressReports, reportsBeforeRetry);
}

TEST_F(UpdatePrompt, RetryConnectsItsHandlersOnce)
{
    auto server = serve({QStringLiteral("--rate"), QStringLiteral("200000")});
    auto u = checkedUpdater(*server);
    UIUpdatePrompt prompt(false, false, nullptr);
    prompt.setUpdater(u.get());
    // A second connection of the same handler would deliver ReadyToInstall to the prompt twice,
    // and this count would become 2.
    int finishes = 0;
    QObject::connect(&prompt, &QDialog::finished, [&] { ++finishes; });

    // A failure, then a second press: every later report reaches the prompt once.
    prompt.form()->btnUpdate->click();
    // The status is set by hand, so the test does not depend on when a real transfer would fail.
    u->setStatus(Updater::DownloadFailed);
    EXPECT_EQ(prompt.form()->stackedWidget->currentIndex(), 0);
    prompt.form()->btnUpdate->click();
    EXPECT_EQ(prompt.form()->stackedWidget->currentIndex(), 1);
    u->setStatus(Updater::Downloading); // changes nothing in the prompt
    EXPECT_EQ(prompt.form()->stackedWidget->currentIndex(), 1);
    // Emitted directly with a known number, so bar and text can be checked for exactly 37 whatever
    // the real transfer has reached.
    emit u->downloadProgress(37);
    EXPECT_EQ(prompt.form()->downloadProgressBar->value(), 37);
    EXPECT_EQ(prompt.form()->lblProgressText->text(), QStringLiteral("37% 下载完成后自动安装"));
    u->setStatus(Updater::ReadyToInstall);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(prompt.result(), 1);
    // The presses started a real transfer. It is cancelled, and the wait lets the cancel be
    // reported before the updater and server go out of scope.
    u->cancelDownload();
    testsupport::waitFor([&] { return u->getStatus() == Updater::DownloadFailed; }, 10000);
}

TEST_F(UpdatePrompt, LiveRefusesTheDownloadUnlessForcedAndLeavingCancelsIt)
{
    auto server = serve({QStringLiteral("--rate"), QStringLiteral("300000")});
    auto u = checkedUpdater(*server);
    {
        // Not forced but live: the press only brings up the toast. Page and status stay as they
        // were, so the same updater can serve the forced prompt below.
        UIUpdatePrompt prompt(false, true, nullptr);
        prompt.setUpdater(u.get());
        prompt.show();
        prompt.form()->btnUpdate->click();
        ASSERT_NE(prompt.toast(), nullptr);
        EXPECT_EQ(prompt.toast()->label()->text(), QStringLiteral("请先结束直播再升级应用"));
        EXPECT_EQ(prompt.form()->stackedWidget->currentIndex(), 0);
        EXPECT_EQ(u->getStatus(), Updater::UpdateAvailable);
    }
    UIUpdatePrompt forced(true, true, nullptr);
    forced.setUpdater(u.get());
    EXPECT_FALSE(forced.form()->close->isVisibleTo(&forced));
    // Fires once exec() runs its event loop. Waiting for the bar to move makes sure that the
    // cancel meets a download in progress.
    QTimer::singleShot(0, &forced, [&] {
        forced.form()->btnUpdate->click();
        testsupport::waitFor([&] { return forced.form()->downloadProgressBar->value() > 0; }, 30000);
        forced.form()->btnCancel->click();
        forced.reject(); // a second one does nothing
    });
    EXPECT_EQ(forced.exec(), 0);
    // The prompt is already closed here, yet the cancel may still be in progress, so both the
    // status and the removal of the file are waited for.
    EXPECT_TRUE(testsupport::waitFor([&] { return u->getStatus() == Updater::DownloadFailed; }, 10000));
    EXPECT_TRUE(testsupport::waitFor([&] { return !QFile::exists(target()); }, 5000));
}
