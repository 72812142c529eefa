// Ranged against single installer download from a server that limits each
// connection's rate: prints the wall time of each and their ratio.
//   bench_update_download [bytes-per-second-per-connection]
#include "core/updater/JsonUpdater.h"
#include "core/updater/TrustCheck.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/Util.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

// True only if openssl finishes within 20 seconds with exit code 0; a program that cannot be
// started fails the wait and gives false too.
bool run(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(20000) && p.exitCode() == 0;
}

// Seconds from the download request to ReadyToInstall; < 0 on failure.
double timeDownload(const QString &dir, const QString &installer, const QString &publicKey, int rate,
                    bool ranges)
{
    // Both calls share one directory, so each mode has its own port file; with one name the second
    // call would find the first server's file and read a dead port.
    const QString portFile = dir + (ranges ? QStringLiteral("/port-r") : QStringLiteral("/port-s"));
    QProcess server;
    QStringList args{QStringLiteral(QUILLON_SOURCE_DIR "/tests/peers/update_server.py"),
                     QStringLiteral("--port-file"), portFile, QStringLiteral("--installer"), installer,
                     QStringLiteral("--signature"), installer + QStringLiteral(".sig"),
                     QStringLiteral("--rate"), QString::number(rate)};
    if (!ranges)
        args << QStringLiteral("--no-ranges");
    server.start(QStringLiteral("python3"), args);
    // Waits up to 400 * 25 ms = 10 s for the server to write its port; if the file never appears,
    // the open below fails and the result is -1.
    for (int i = 0; i < 400 && !QFile::exists(portFile); ++i)
        QThread::msleep(25);
    QFile f(portFile);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const int port = f.readAll().trimmed().toInt();

    updater::JsonUpdater u;
    u.setLocalVersion(QStringLiteral("1.1.3.0"));
    u.setManifestUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/m.json").arg(port)));
    u.setTrustedPublicKey(publicKey);
    QEventLoop loop;
    QElapsedTimer clock;
    double seconds = -1;
    // The updater's signals drive the run: UpdateAvailable starts the clock and the download,
    // Downloading keeps the loop going, and ReadyToInstall stores the time. Other statuses quit
    // with seconds still at -1.
    QObject::connect(&u, &Updater::statusChanged, &loop, [&](Updater::Status s) {
        if (s == Updater::UpdateAvailable) {
            clock.start();
            u.downloadUpdate();
        } else if (s == Updater::ReadyToInstall) {
            seconds = clock.nsecsElapsed() / 1e9;
            loop.quit();
        } else if (s != Updater::Downloading) {
            loop.quit();
        }
    });
    u.checkUpdate();
    // Limits the run to 10 minutes, leaving -1 on expiry. 12 MiB over one connection needs about
    // 21 kB/s to fit, which matters when a low rate is passed.
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    server.kill();
    server.waitForFinished(5000);
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rate = argc > 1 ? std::atoi(argv[1]) : 2 * 1024 * 1024;
    Util::initPaths(QStringLiteral("ZyOrvenna"));
    HttpClient::initManagerForThread();

    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("k.pem"));
    const QString pub = dir.filePath(QStringLiteral("p.pem"));
    const QString installer = dir.filePath(QStringLiteral("ZyOrvennaSetup.bin"));
    QFile out(installer);
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    QByteArray block(1024 * 1024, '\0');
    // 131 is odd, so the low byte runs through all 256 values before repeating: 7, 138, 13 and so
    // on.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + 7) & 0xFF);
    // Twelve 1 MiB blocks; the size printed at the end is fixed text and must change with this
    // count.
    for (int i = 0; i < 12; ++i)
        out.write(block);
    out.close();
    // The server's manifest offers version 1.1.4.0: the signature vouches for that.
    const QString statement = dir.filePath(QStringLiteral("statement.txt"));
    QFile in(installer);
    QCryptographicHash digest(QCryptographicHash::Sha256);
    QFile st(statement);
    if (!in.open(QIODevice::ReadOnly) || !digest.addData(&in) || !st.open(QIODevice::WriteOnly))
        return 1;
    st.write(updater::TrustCheck::statement(QStringLiteral("ZyOrvennaSetup.bin"), QStringLiteral("1.1.4.0"),
                                            digest.result().toHex()));
    // Closing flushes the statement to disk before openssl, a separate process, reads it.
    st.close();
    // The order matters: the public key is derived from the new private key, which then signs the
    // statement. The first failure skips the rest. The .sig name is the one timeDownload passes to
    // the server.
    if (!run({"genpkey", "-algorithm", "ed25519", "-out", key}) || !run({"pkey", "-in", key, "-pubout", "-out", pub})
        || !run({"pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", statement, "-out", installer + ".sig"})) {
        std::fprintf(stderr, "openssl failed\n");
        return 1;
    }
    QFile pf(pub);
    pf.open(QIODevice::ReadOnly);
    const QString publicKey = QString::fromLatin1(pf.readAll());

    // The single download is the reference, measured in the same run.
    const double single = timeDownload(dir.path(), installer, publicKey, rate, false);
    const double ranged = timeDownload(dir.path(), installer, publicKey, rate, true);
    // Catches the -1 of a failed run and also keeps zero out of the division below.
    if (single <= 0 || ranged <= 0) {
        std::fprintf(stderr, "download failed single=%.3f ranged=%.3f\n", single, ranged);
        return 1;
    }
    std::printf("update download, 12 MiB at %d B/s per connection\n", rate);
    std::printf("  single  %.2f s (reference)\n", single);
    std::printf("  ranged  %.2f s\n", ranged);
    // Below 1 means ranges were faster: 2 s against 6 s prints 0.33.
    std::printf("  ranged/single wall time ratio: %.2f\n", ranged / single);
    return 0;
}
