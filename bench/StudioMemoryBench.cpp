// The memory of the whole studio process tree (the studio and its web render processes)
// as proportional set size (PSS: a page shared by n processes counts 1/n in each, so
// shared libraries and shared memory are not counted twice), read from
// /proc/<pid>/smaps_rollup:
//   idle       signed in, one monitor source in the scene, not live, settled
//   live       live at the size QUILLON_BENCH_HEIGHT asks for (720 or 1080, 30 fps,
//              x264 veryfast 4 threads), after some seconds
//   stopped    some seconds after that show stopped
//   cycle=n    after the nth of QUILLON_BENCH_CYCLES further go-live/stop cycles
// (and the sum of the processes' RSS, which counts shared pages in each), with the
// studio's own share split by what its mappings hold (heap and anonymous
// memory, the GL driver, Qt WebEngine, other libraries...), the malloc heap's free bytes
// (what the allocator keeps without using it) and each render process.
// Printed, never judged. Run by hand: bench/studio_memory_bench.sh <before build> <after build>
// interleaves rounds of two builds.
#include "StudioBenchSupport.h"
#include "StudioDevConfig.h"
#include "StudioHarness.h"
#include "StudioScene.h"
#include "TestSupport.h"

#include "StudioWidgets.h"

#include "app/Application.h"
#include "config/AppConfig.h"
#include "mainwindow/UIMainWindow.h"
#include "sources/capture/LegacyCapture.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <map>
#include <vector>

using namespace testsupport;

namespace {

int setting(const char *name, int fallback)
{
    bool ok = false;
    const int v = env(name).toInt(&ok);
    return ok && v >= 0 ? v : fallback;
}

const int kHeight = setting("QUILLON_BENCH_HEIGHT", 720) >= 1080 ? 1080 : 720;
const int kCycles = setting("QUILLON_BENCH_CYCLES", 10);
const int kLiveSeconds = setting("QUILLON_BENCH_SECONDS", 15);

const bool prepared = prepareStudio([] {
    writeStudioDevConfig("pingbackUidWaitMs=200\n");
    writeBenchVideoSettings(QSize(kHeight * 16 / 9, kHeight), kHeight == 1080 ? 6000 : 3000);
    const std::vector<LegacyCapture::Monitor> monitors = LegacyCapture::getMonitors();
    const QString monitor = monitors.empty() ? QString() : monitors.front().name;
    const double scale = kHeight / 1080.0;
    writeOneSourceScene(QJsonObject{{"type", 2},
                                    {"prototype", "Spectrel"},
                                    {"name", QStringLiteral("monitor")},
                                    {"visible", true},
                                    {"locked", false},
                                    {"position", QJsonArray{kHeight * 8 / 9, kHeight / 2, 0}},
                                    {"scale", QJsonArray{scale, scale, 1}},
                                    {"rotation", 0},
                                    {"captureConfig", QJsonObject{{"title", monitor}, {"cursor", true}}}});
    useSineMicrophone();
});

struct Process
{
    qint64 pid = 0;
    QString name;
    double pssMb = 0;
    double rssMb = 0;
};

// One key of a process's smaps_rollup, in MB
double rollupOf(qint64 pid, const QByteArray &key)
{
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

std::vector<Process> tree()
{
    std::vector<Process> out;
    for (const TreeProcess &p : processTree())
        out.push_back({p.pid, p.name, rollupOf(p.pid, "Pss:"), rollupOf(p.pid, "Rss:")});
    return out;
}

// The studio's own PSS by what its mappings hold
std::map<QString, double> studioParts()
{
    std::map<QString, double> parts;
    QFile f(QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly))
        return parts;
    QString part;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.isEmpty())
            continue;
        if (!line.section(QLatin1Char(' '), 0, 0).endsWith(QLatin1Char(':'))) {
            // a mapping's first line: address range, perms, offset, device, inode, path
            const QString path = line.section(QLatin1Char(' '), 5).trimmed();
            if (path.isEmpty())
                part = QStringLiteral("anon");
            else if (path == QLatin1String("[heap]"))
                part = QStringLiteral("heap");
            else if (path.startsWith(QLatin1String("[stack")))
                part = QStringLiteral("stack");
            else if (path.contains(QLatin1String("LLVM")) || path.contains(QLatin1String("dri"))
                     || path.contains(QLatin1String("gallium")) || path.contains(QLatin1String("libGL")))
                part = QStringLiteral("gl_driver");
            else if (path.contains(QLatin1String("WebEngine")))
                part = QStringLiteral("webengine_lib");
            else if (path.contains(QLatin1String(".so")))
                part = QStringLiteral("other_libs");
            else if (path.startsWith(QLatin1String("/dev/shm")) || path.startsWith(QLatin1String("/memfd"))
                     || path.contains(QLatin1String("SYSV")))
                part = QStringLiteral("shared_mem");
            else
                part = QStringLiteral("files");
            continue;
        }
        if (line.startsWith(QLatin1String("Pss:")))
            parts[part] += line.mid(4).trimmed().section(QLatin1Char(' '), 0, 0).toDouble() / 1024.0;
    }
    return parts;
}

void report(const QString &phase)
{
    const std::vector<Process> all = tree();
    double total = 0, rss = 0, studioMb = 0, web = 0;
    int renderers = 0;
    QString each;
    for (const Process &p : all) {
        total += p.pssMb;
        rss += p.rssMb;
        if (p.pid == getpid()) {
            studioMb = p.pssMb;
        } else {
            web += p.pssMb;
            ++renderers;
            each += QStringLiteral(" %1=%2").arg(p.name).arg(p.pssMb, 0, 'f', 1);
        }
    }
    const struct mallinfo2 heap = mallinfo2();
    QString parts;
    for (const auto &part : studioParts())
        parts += QStringLiteral(" %1=%2").arg(part.first).arg(part.second, 0, 'f', 1);
    // malloc_free: bytes the allocator holds for later, pages given back included
    printf("memory height=%d phase=%s tree_pss_mb=%.1f studio_pss_mb=%.1f children_pss_mb=%.1f children=%d "
           "tree_rss_sum_mb=%.1f malloc_in_use_mb=%.1f malloc_free_mb=%.1f\n",
           kHeight, phase.toUtf8().constData(), total, studioMb, web, renderers, rss, heap.uordblks / 1048576.0,
           heap.fordblks / 1048576.0);
    printf("memory_parts height=%d phase=%s%s |%s\n", kHeight, phase.toUtf8().constData(),
           parts.toUtf8().constData(), each.toUtf8().constData());
    fflush(stdout);
}

bool live(bool on)
{
    if (studio()->state()->living() == on)
        return true;
    waitFor([] { return studioForm()->opencloseLive->isEnabled(); }, 15000);
    studioForm()->opencloseLive->click();
    return waitFor([on] { return studio()->state()->living() == on; }, 20000);
}

} // namespace

TEST(StudioMemoryBench, TreePssIdleLiveAndOverCycles)
{
    ASSERT_TRUE(prepared);
    Answerer answerer;
    pause(3000); // start-up prompts
    ASSERT_TRUE(waitFor([] { return studioForm()->inputSources->count() > 0; }, 20000));
    pause(10000);
    report(QStringLiteral("idle"));
    ASSERT_TRUE(live(true));
    pause(kLiveSeconds * 1000);
    report(QStringLiteral("live"));
    ASSERT_TRUE(live(false));
    pause(5000); // the summary, and the push's teardown
    report(QStringLiteral("stopped"));
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        ASSERT_TRUE(live(true));
        pause(4000);
        ASSERT_TRUE(live(false));
        pause(3000);
        report(QStringLiteral("cycle=%1").arg(cycle));
    }
}
