// The studio started again and again: a start that changes the environment while the
// renderer's or the web engine's threads read it crashes now and then, so thirty
// starts in a row must all come up and end cleanly.
#include "TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

TEST(StudioStartLoop, ThirtyStartsWithoutACrash)
{
    const QString program = testsupport::env("QUILLON_BINARY_DIR") + QStringLiteral("/bin/StudioStartTest");
    for (int i = 0; i < 30; ++i) {
        QProcess studio;
        studio.setProcessChannelMode(QProcess::MergedChannels);
        studio.start(program, QStringList());
        ASSERT_TRUE(studio.waitForStarted(10000)) << "start " << i;
        ASSERT_TRUE(studio.waitForFinished(120000)) << "start " << i << " did not end";
        const QString out = QString::fromUtf8(studio.readAll());
        ASSERT_EQ(studio.exitStatus(), QProcess::NormalExit)
            << "start " << i << " crashed:\n" << out.right(4000).toStdString();
        ASSERT_EQ(studio.exitCode(), 0) << "start " << i << ":\n" << out.right(4000).toStdString();
    }
}
