/*
 * Builds small sysfs trees in the scratch folder and checks which vendor GetGpuVendor() reports
 * for each adapter index. The root is passed through an environment variable, which has to be set
 * before the calls and is cleared at the end.
 */
#include "platform/os/osinfo/GpuVendor.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Lays out <root>/class/drm/<entry>[/device/vendor] the way the kernel does.
void addDrmEntry(const QString &root, const QString &entry, const char *vendor)
{
    const QString dir = root + "/class/drm/" + entry;
    ASSERT_TRUE(QDir().mkpath(dir + "/device"));
    // A null vendor leaves the device folder without its vendor file.
    if (!vendor)
        return;
    QFile file(dir + "/device/vendor");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(vendor);
}

} // namespace

TEST(GpuVendor, ReadsAdaptersFromSysfsInCardOrder)
{
    struct Layout { const char *entry; const char *vendor; };
    struct Case {
        const char *name;
        std::vector<Layout> entries;
        std::vector<GpuVendor> expected; // adapters 0, 1, 2, ...
    };
    // Cards count in numeric order and gaps are closed: card2, card3, card7 and card10 become
    // adapters 0 to 3. Sorted as text, card10 would come first and make adapter 0 Other, not AMD.
    // Connectors and render nodes take no index.
    const std::vector<Case> cases = {
        {"intel-nvidia",
         {{"card0", "0x8086\n"}, {"card0-eDP-1", nullptr}, {"card1", "0x10de\n"},
          {"renderD128", "0x8086\n"}},
         {GpuVendorIntel, GpuVendorNvidia, GpuVendorNone, GpuVendorNone}},
        {"gaps-and-others",
         {{"card2", "0x1002\n"}, {"card10", "0x1af4\n"}, {"card7", nullptr}, {"card3", "junk"}},
         {GpuVendorAmd, GpuVendorOther, GpuVendorOther, GpuVendorOther, GpuVendorNone}},
        {"amd-apu", {{"card0", "0x1022"}}, {GpuVendorAmd, GpuVendorNone}},
        {"none", {}, {GpuVendorNone}},
    };
    for (const Case &c : cases) {
        const QString root = testsupport::scratchDir() + "/sysfs-" + c.name;
        QDir().mkpath(root);
        for (const Layout &l : c.entries)
            addDrmEntry(root, l.entry, l.vendor);
        qputenv("QUILLON_SYSFS_ROOT", root.toUtf8());
        for (unsigned i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(GetGpuVendor(i), c.expected[i]) << c.name << " adapter " << i;
    }
    qunsetenv("QUILLON_SYSFS_ROOT");
}
