// Runs the program's updater once against a manifest: prints every status change
// and the download progress; exits 0 at "no update", "update available", "forced
// update" or "ready to install" (the installer then starts as the probe quits),
// 1 when the download failed, 2 on a usage error.
#include "config/ServiceConfig.h"
#include "core/updater/JsonUpdater.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/Util.h"
#include "quillon/BuildInfo.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

// After the setup the status handler drives the run: it starts the download or ends the event
// loop, and the code it passes to exit() becomes the process's exit code.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Checks for an update and optionally downloads it."));
    cli.addHelpOption();
    const QCommandLineOption manifest(QStringLiteral("manifest"), QStringLiteral("Manifest address."),
                                      QStringLiteral("url"));
    const QCommandLineOption download(QStringLiteral("download"),
                                      QStringLiteral("Download a found update and verify it."));
    cli.addOption(manifest);
    cli.addOption(download);
    cli.process(app);
    const QUrl url(cli.value(manifest));
    // A missing --manifest gives an empty and therefore invalid URL. A bare name such as
    // update.json parses but is relative, so both end here with 2.
    if (!url.isValid() || url.isRelative()) {
        std::fprintf(stderr, "updateprobe: --manifest needs an absolute address\n");
        return 2;
    }

    Util::initPaths(QStringLiteral("ZyOrvenna"));
    HttpClient::initManagerForThread();

    updater::JsonUpdater updater;
    // The registered updater lives on this stack frame, so the registration is cleared again
    // before main returns.
    Updater::setInstance(&updater);
    updater.setAppName(QStringLiteral("ZyOrvenna"));
    updater.setLocalVersion(QLatin1String(BuildInfo::kVersion));
    updater.setManifestUrl(url);
    updater.setTrustedPublicKey(ServiceConfig::value(QStringLiteral("Update/publicKey")));

    const bool wantDownload = cli.isSet(download);
    QObject::connect(&updater, &updater::JsonUpdater::downloadProgress, [](int percent) {
        // Flushed each time so that progress reaches a pipe while the download is still running.
        std::printf("progress=%d\n", percent);
        std::fflush(stdout);
    });
    QObject::connect(&updater, &Updater::statusChanged, &app, [&](Updater::Status status) {
        std::printf("status=%d\n", int(status));
        if (status == Updater::ReadyToInstall)
            std::printf("file=%s\n", qUtf8Printable(updater.getDownloadedFile()));
        std::fflush(stdout);
        switch (status) {
        case Updater::UpdateAvailable:
        case Updater::ForcedUpdateAvailable:
            // With --download a found update is not the end: the handler returns without leaving
            // the loop, and a later ReadyToInstall or DownloadFailed sets the exit code.
            if (wantDownload) {
                updater.downloadUpdate();
                return;
            }
            QCoreApplication::exit(0);
            return;
        case Updater::NoUpdate:
        case Updater::ReadyToInstall:
            QCoreApplication::exit(0);
            return;
        case Updater::DownloadFailed:
            QCoreApplication::exit(1);
            return;
        // Other statuses are only printed, and the loop goes on.
        default:
            return;
        }
    });
    // The check starts from inside the event loop because QCoreApplication::exit() does nothing
    // before exec() runs. A status emitted during a direct call here would lose its exit.
    QTimer::singleShot(0, &updater, [&] { updater.checkUpdate(); });
    const int code = app.exec();
    // Cleared while the updater still exists, so the global pointer never dangles.
    Updater::setInstance(nullptr);
    return code;
}
