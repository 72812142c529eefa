/*
 * Finds the vendor of one graphics adapter by reading sysfs. It gathers the card folders, puts
 * them in numeric order and maps the PCI vendor id of the chosen one to the enum. Nothing is
 * cached: each call scans the folder again.
 */
#include "platform/os/osinfo/GpuVendor.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <vector>

namespace {

QString sysfsRoot()
{
    const QString root = qEnvironmentVariable("QUILLON_SYSFS_ROOT");
    return root.isEmpty() ? QStringLiteral("/sys") : root;
}

} // namespace

GpuVendor GetGpuVendor(unsigned adapterIndex)
{
    // "card0-HDMI-A-1" and the like are connectors, "renderD128" a render node:
    // only "card<N>" is an adapter.
    static const QRegularExpression cardName(QStringLiteral("^card(\\d+)$"));
    const QDir drm(sysfsRoot() + QStringLiteral("/class/drm"));
    // Pairs sort by number first: with card0, card2 and card10, index 1 is card2, while sorting by
    // name would give card10. The index counts positions, so gaps in the numbering do not matter.
    std::vector<std::pair<unsigned, QString>> cards;
    const QStringList names = drm.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = cardName.match(name);
        if (match.hasMatch())
            cards.emplace_back(match.captured(1).toUInt(), name);
    }
    std::sort(cards.begin(), cards.end());
    if (adapterIndex >= cards.size())
        return GpuVendorNone;

    QFile vendorFile(drm.filePath(cards[adapterIndex].second) + QStringLiteral("/device/vendor"));
    if (!vendorFile.open(QIODevice::ReadOnly))
        return GpuVendorOther; // not a PCI device (simple framebuffer, virtual display)
    bool ok = false;
    // Base 0 lets the prefix choose the radix: "0x8086" and its newline are trimmed and read as
    // hexadecimal.
    const uint vendor = QString::fromLatin1(vendorFile.read(32)).trimmed().toUInt(&ok, 0);
    if (!ok)
        return GpuVendorOther;
    switch (vendor) {
    case 0x8086:
        return GpuVendorIntel;
    case 0x1002:
    case 0x1022:
        return GpuVendorAmd;
    case 0x10de:
        return GpuVendorNvidia;
    default:
        return GpuVendorOther;
    }
}
