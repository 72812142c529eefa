/*
 * Builds one line of text with the processor, memory, uptime and graphics figures of the machine,
 * read from the /proc and /sys trees of Linux. Load needs two readings, so machineStatusLine takes
 * one, sleeps for kSampleMs and takes another, blocking its caller that long. A figure that cannot
 * be read shows as n/a, zero or an error field, and the rest of the line is still built.
 * MachineStatusThread does this work on its own thread and leaves the result in m_statusLine.
 */
#include "diagnostics/MachineStatusThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace {

constexpr int kSampleMs = 200;

// A file that cannot be opened and an empty one look the same to callers: their parsing fails on
// the empty text.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Leaves *out as it was on failure, so a caller can preset a value that means "not read", as
// gpuPart does with -1.
bool readNumber(const QString &path, qint64 *out)
{
    bool ok = false;
    const qint64 v = readFile(path).trimmed().toLongLong(&ok);
    if (ok)
        *out = v;
    return ok;
}

// Running totals since boot; just the difference of two readings gives a load.
struct CpuTimes
{
    quint64 idle = 0;
    quint64 total = 0;
};

// The first line of stat: user nice system idle iowait irq softirq steal (in ticks).
// Time waiting for I/O counts as idle, as the system's own idle figure does.
bool readCpuTimes(const QString &procRoot, CpuTimes *out)
{
    const QByteArray text = readFile(procRoot + QStringLiteral("/stat"));
    const QByteArray line = text.left(text.indexOf('\n'));
    const QList<QByteArray> f = line.simplified().split(' ');
    // At least the four figures up to idle must be there; later columns that are missing count as
    // 0. The name must be exactly "cpu", the sum over all cores, and not "cpu0".
    if (f.size() < 5 || f[0] != "cpu")
        return false;
    quint64 values[8] = {};
    for (int i = 0; i < 8 && i + 1 < f.size(); ++i) {
        bool ok = false;
        values[i] = f[i + 1].toULongLong(&ok);
        if (!ok)
            return false;
    }
    // For "cpu 100 0 50 800 50 0 0 0" idle is 800 + 50 = 850 and total is 1000.
    out->idle = values[3] + values[4];
    out->total = 0;
    for (quint64 v : values)
        out->total += v;
    return true;
}

struct MemoryStatus
{
    quint64 totalBytes = 0;
    quint64 availableBytes = 0;
};

bool readMemory(const QString &procRoot, MemoryStatus *out)
{
    const QByteArray text = readFile(procRoot + QStringLiteral("/meminfo"));
    bool haveTotal = false;
    bool haveAvail = false;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 2)
            continue;
        bool ok = false;
        const quint64 kb = f[1].toULongLong(&ok);
        if (!ok)
            continue;
        if (f[0] == "MemTotal:") {
            out->totalBytes = kb * 1024;
            haveTotal = true;
        } else if (f[0] == "MemAvailable:") {
            out->availableBytes = kb * 1024;
            haveAvail = true;
        }
    }
    // A total of 0 counts as failure, because machineStatusLine divides by it.
    return haveTotal && haveAvail && out->totalBytes > 0;
}

qint64 uptimeSeconds(const QString &procRoot)
{
    const QByteArray text = readFile(procRoot + QStringLiteral("/uptime"));
    bool ok = false;
    // The first figure is the time since boot: "12345.67 54321.00" gives 12345.
    const double s = text.split(' ').value(0).toDouble(&ok);
    return ok ? qint64(s) : 0;
}

QString oneDecimal(double v)
{
    return QString::number(v, 'f', 1);
}

// The adapter name goes into a line that readers split on ",", "=", "{", "}" and
// spaces: those and every control or non-printable character are written as %XX,
// so a name cannot forge fields or entries. Spaces become "_".
QString escapedName(const QString &name)
{
    // "A,B 50%" becomes "A%2CB_50%25". The percent sign is escaped too, so a %XX in the result
    // always stands for an escaped character.
    QString out;
    for (const QChar ch : name) {
        const ushort u = ch.unicode();
        if (ch == QLatin1Char(' '))
            out += QLatin1Char('_');
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || ch == QLatin1Char(',')
                 || ch == QLatin1Char('=') || ch == QLatin1Char('{') || ch == QLatin1Char('}')
                 || ch == QLatin1Char('[') || ch == QLatin1Char(']') || ch == QLatin1Char('%'))
            out += QStringLiteral("%") + QStringLiteral("%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
        else
            out += ch;
    }
    return out;
}

// Drivers that render in software or only scan out a firmware frame buffer.
bool isSoftwareDriver(const QString &driver)
{
    static const QStringList kSoftware = {QStringLiteral("vkms"), QStringLiteral("vgem"),
                                          QStringLiteral("simpledrm"), QStringLiteral("efifb"),
                                          QStringLiteral("llvmpipe")};
    return kSoftware.contains(driver);
}

// Prefers the label the device gives itself, else joins the driver and the ids: amdgpu with 0x1002
// and 0x73bf gives "amdgpu 0x1002:0x73bf".
QString adapterName(const QString &device, const QString &driver)
{
    const QString label = QString::fromUtf8(readFile(device + QStringLiteral("/label")).trimmed());
    if (!label.isEmpty())
        return label;
    const QString vendor = QString::fromLatin1(readFile(device + QStringLiteral("/vendor")).trimmed());
    const QString id = QString::fromLatin1(readFile(device + QStringLiteral("/device")).trimmed());
    QString name = driver.isEmpty() ? QStringLiteral("unknown") : driver;
    if (!vendor.isEmpty())
        name += QStringLiteral(" ") + vendor + (id.isEmpty() ? QString() : QStringLiteral(":") + id);
    return name;
}

struct Adapter
{
    int index = 0;
    QString device;
    QString name;
    bool dedicated = false;
    quint64 capacityBytes = 0;
    bool haveBusy1 = false;
    qint64 busy1 = 0;
};

// The graphics adapters: the card<N> entries of the drm class in number order.
// Returns false when the class cannot be listed at all.
bool listAdapters(const QString &sysRoot, quint64 sharedCapacity, QList<Adapter> *out)
{
    const QDir drm(sysRoot + QStringLiteral("/class/drm"));
    if (!drm.exists())
        return false;
    QList<int> cards;
    for (const QString &entry : drm.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        if (!entry.startsWith(QLatin1String("card")))
            continue;
        bool ok = false;
        // Connectors such as card0-HDMI-A-1 also start with "card", but the rest of their name is
        // not a number, so they drop out here.
        const int n = entry.mid(4).toInt(&ok);
        if (ok)
            cards.append(n);
    }
    // Sorted as numbers, since by name card10 would come before card2.
    std::sort(cards.begin(), cards.end());
    int index = 0;
    for (int n : cards) {
        Adapter a;
        // The index is the position in the sorted list, not the card number: with only card1 and
        // card2 present they get 0 and 1.
        a.index = index++;
        a.device = drm.absoluteFilePath(QStringLiteral("card%1/device").arg(n));
        const QString driver = QFileInfo(a.device + QStringLiteral("/driver")).symLinkTarget().section(QLatin1Char('/'), -1);
        if (isSoftwareDriver(driver))
            continue; // keeps its index, as the enumeration gave it
        a.name = adapterName(a.device, driver);
        qint64 vramTotal = 0;
        // An adapter with a VRAM size above 0 counts as dedicated; without one it is shared and
        // measured against sharedCapacity.
        a.dedicated = readNumber(a.device + QStringLiteral("/mem_info_vram_total"), &vramTotal) && vramTotal > 0;
        a.capacityBytes = a.dedicated ? quint64(vramTotal) : sharedCapacity;
        out->append(a);
    }
    return true;
}

// busy2 must be in the order of adapters; an entry that is missing or below 0 makes the usage n/a.
QString gpuPart(const QList<Adapter> &adapters, const QList<qint64> &busy2)
{
    QStringList entries;
    for (int i = 0; i < adapters.size(); ++i) {
        const Adapter &a = adapters[i];
        QString usage = QStringLiteral("n/a");
        if (a.haveBusy1 && busy2.value(i, -1) >= 0) {
            // The driver's own busy figure, averaged over the two readings.
            const double v = qBound(0.0, (a.busy1 + busy2[i]) / 2.0, 100.0);
            usage = oneDecimal(v);
        }
        // Stays at -1 when the file cannot be read, which leaves both memory fields at n/a.
        qint64 usedBytes = -1;
        if (a.dedicated)
            readNumber(a.device + QStringLiteral("/mem_info_vram_used"), &usedBytes);
        else
            readNumber(a.device + QStringLiteral("/mem_info_gtt_used"), &usedBytes);
        QString memPercent = QStringLiteral("n/a");
        QString memUsed = QStringLiteral("n/a");
        if (usedBytes >= 0) {
            // Shifting by 20 turns bytes into whole MiB, rounded down.
            memUsed = QString::number(quint64(usedBytes) >> 20);
            if (a.capacityBytes > 0)
                memPercent = oneDecimal(double(usedBytes) * 100.0 / double(a.capacityBytes));
        }
        // One call with all the arguments fills the markers in a single pass, so a %2C inside an
        // escaped name is not taken for a marker.
        entries.append(QStringLiteral("{index=%1,name=%2,usage_percent=%3,memory_type=%4,"
                                      "memory_usage_percent=%5,memory_used_mb=%6,memory_capacity_mb=%7}")
                           .arg(QString::number(a.index), escapedName(a.name), usage,
                                a.dedicated ? QStringLiteral("dedicated") : QStringLiteral("shared"),
                                memPercent, memUsed, QString::number(a.capacityBytes >> 20)));
    }
    // The entries go in last for the same reason: text inserted by an earlier arg would be
    // searched again by the next.
    return QStringLiteral("gpu_count=%1 gpu=[%2]").arg(entries.size()).arg(entries.join(QLatin1Char(',')));
}

} // namespace

QString machineStatusLine()
{
    return machineStatusLine(QStringLiteral("/sys"), QStringLiteral("/proc"));
}

QString machineStatusLine(const QString &sysRoot, const QString &procRoot)
{
    MemoryStatus memory;
    const bool haveMemory = readMemory(procRoot, &memory);
    // A shared adapter may use up to half of the physical memory.
    const quint64 sharedCapacity = haveMemory ? memory.totalBytes / 2 : 0;

    QList<Adapter> adapters;
    const bool haveAdapters = listAdapters(sysRoot, sharedCapacity, &adapters);

    // Both rounds read the processor first and the adapters second, so the two readings of a
    // source lie about kSampleMs apart.
    CpuTimes first;
    const bool cpu1 = readCpuTimes(procRoot, &first);
    for (Adapter &a : adapters)
        a.haveBusy1 = readNumber(a.device + QStringLiteral("/gpu_busy_percent"), &a.busy1);

    QThread::msleep(kSampleMs);

    CpuTimes second;
    const bool cpu2 = readCpuTimes(procRoot, &second);
    QList<qint64> busy2;
    for (const Adapter &a : qAsConst(adapters)) {
        qint64 v = -1;
        // A failed reading still adds an entry, so that busy2 keeps step with adapters.
        if (!readNumber(a.device + QStringLiteral("/gpu_busy_percent"), &v))
            v = -1;
        busy2.append(v);
    }

    QString cpuText = QStringLiteral("n/a");
    if (cpu1 && cpu2) {
        const quint64 idle = second.idle - first.idle;
        const quint64 total = second.total - first.total;
        // From idle 850 of 1000 to 900 of 1100, 100 ticks have passed, 50 of them idle, which
        // gives 50.0. The test also covers a total of 0, where no tick was counted between the
        // readings, and so avoids dividing by it.
        const double use = total > idle ? double(total - idle) * 100.0 / double(total) : 0.0;
        cpuText = oneDecimal(use);
    }

    QString memoryText = QStringLiteral("memory_usage_percent=n/a memory_used_mb=n/a memory_total_mb=n/a");
    if (haveMemory) {
        // The qMin keeps the unsigned subtraction from wrapping if more is available than the
        // total. With 10 of 16 GiB available, 6 GiB are used, shown as 6144 MB and, in whole
        // numbers, 37 percent.
        const quint64 used = memory.totalBytes - qMin(memory.availableBytes, memory.totalBytes);
        memoryText = QStringLiteral("memory_usage_percent=%1 memory_used_mb=%2 memory_total_mb=%3")
                         .arg(QString::number(used * 100 / memory.totalBytes), QString::number(used >> 20),
                              QString::number(memory.totalBytes >> 20));
    }

    const QString gpuText = haveAdapters ? gpuPart(adapters, busy2)
                                         : QStringLiteral("gpu_count=0 gpu_error=dxgi_factory_failed");

    return QStringLiteral("[MachineStatus] sample_ms=%1 cpu_usage_percent=%2 %3 uptime_seconds=%4 %5")
        .arg(QString::number(kSampleMs), cpuText, memoryText, QString::number(uptimeSeconds(procRoot)), gpuText);
}

// A QThread must not be destroyed while it runs. Waiting in this body also keeps m_statusLine
// alive for run, as members are destroyed after it; the wait can last for the rest of the sample.
MachineStatusThread::~MachineStatusThread()
{
    wait();
}

// The result is written without a lock, so it may be read only once the thread has finished.
void MachineStatusThread::run()
{
    m_statusLine = machineStatusLine();
}
