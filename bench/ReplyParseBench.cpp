// The longest stall of the GUI thread while a live-service reply is read and parsed:
// a large reply (about 7 MiB of small JSON objects) against a reference reply of
// 64 KiB, same request, same stand-in, rounds interleaved. The stall is the longest
// gap between ticks of a 1 ms timer on the GUI thread, from the request until its
// completion. Run beside a stand-in:
//   python3 tests/peers/with_peers.py --peers standin -- build/bin/bench_reply_parse
// With RAW=1 in the environment the same replies go through the HTTP client alone.
#include "account/ServerApi.h"

#include "config/DevConfig.h"

#include "platform/utility/HttpClient.h"
#include "platform/utility/Util.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void pointAt(const QString &standin, qint64 bytes)
{
    QDir().mkpath(QFileInfo(DevConfig::filePath()).path());
    QFile out(DevConfig::filePath());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    out.write(QStringLiteral("[LiveService]\nshowBase=%1\nheartbeatPath=/big?shape=objects&n=%2\n")
                  .arg(standin)
                  .arg(bytes)
                  .toUtf8());
    out.close();
    DevConfig::instance()->sync();
}

// ms of the longest gap between timer ticks while one heartbeat runs
double stallMs(const QString &standin, qint64 bytes)
{
    pointAt(standin, bytes);
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 worst = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    QEventLoop loop;
    int status = -1;
    tick.start();
    if (qEnvironmentVariableIsSet("RAW")) {
        HttpClient c(standin + QStringLiteral("/big?shape=objects&n=%1").arg(bytes));
        c.get([&](HttpClient::Error, int, const QString &) { status = 200; loop.quit(); });
        loop.exec();
        return worst / 1e6;
    }
    ServerApi::LiveApi::LiveShowHeartbeat(QStringLiteral("s"), 1, ServerApi::AuthParam(),
                                          [&](const std::shared_ptr<ServerApi::BaseResponse> &r) {
                                              status = r->status;
                                              const qint64 now = clock.nsecsElapsed();
                                              worst = std::max(worst, now - last);
                                              loop.quit();
                                          });
    loop.exec();
    tick.stop();
    if (status != 200)
        std::fprintf(stderr, "reply of %lld bytes: status %d\n", static_cast<long long>(bytes), status);
    return worst / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Util::initPaths(QStringLiteral("ZyOrvenna"));
    HttpClient::initManagerForThread();
    const QString standin = qEnvironmentVariable("QUILLON_STANDIN_URL");
    if (standin.isEmpty()) {
        std::fprintf(stderr, "run beside a stand-in (tests/peers/with_peers.py --peers standin)\n");
        return 2;
    }
    const qint64 reference = 64 * 1024;
    const qint64 large = 7 * 1024 * 1024;
    stallMs(standin, reference); // warm-up: connection, caches
    std::vector<double> refs, bigs;
    for (int round = 0; round < 5; ++round) {
        refs.push_back(stallMs(standin, reference));
        bigs.push_back(stallMs(standin, large));
    }
    const double r = median(refs);
    const double b = median(bigs);
    std::printf("longest GUI stall, median of 5 interleaved rounds:\n");
    std::printf("  reference reply 64 KiB: %.1f ms\n  large reply 7 MiB:      %.1f ms\n", r, b);
    std::printf("  ratio large/reference:  %.2f   (a frame at 60 Hz is 16.7 ms)\n", r > 0 ? b / r : 0.0);
    return 0;
}
