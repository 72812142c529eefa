#include "platform/os/power/PowerInhibitor.h"

#include "TestSupport.h"

#include <QtGlobal>

#include <gtest/gtest.h>

namespace {

int g_warnings = 0;

void countWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg && text.startsWith("[PowerInhibitor]"))
        ++g_warnings;
}

} // namespace

TEST(PowerInhibitor, WithoutASystemBusWarnsOnceAndDoesNothing)
{
    // a bus address that leads nowhere, set before anything opens the system bus
    qputenv("DBUS_SYSTEM_BUS_ADDRESS",
            ("unix:path=" + testsupport::scratchDir() + "/no-bus-here").toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // and no desktop session with a portal
    const QtMessageHandler previous = qInstallMessageHandler(countWarnings);
    {
        PowerInhibitor inhibitor(PowerInhibitor::SystemAndDisplayAwake);
        inhibitor.clear();
        inhibitor.apply();
        EXPECT_FALSE(inhibitor.isApplied());
        inhibitor.apply();
        inhibitor.clear();
        inhibitor.clear();
        inhibitor.apply();
        EXPECT_FALSE(inhibitor.isApplied());
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(g_warnings, 1);
}
