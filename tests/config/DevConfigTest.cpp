// The developer settings' start-up line: the file as written, service values hidden.
#include "config/DevConfig.h"
#include "config/ServiceConfig.h"

#include "platform/utility/Util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Filled by capture() while the handler is installed. The test expects exactly one entry, so one
// more message logged in that span fails it.
QStringList g_messages;

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages.append(message);
}

} // namespace

TEST(DevConfigLog, ContentIsLoggedAsWrittenWithServiceValuesHidden)
{
    Util::initPaths(QStringLiteral("ZyOrvenna"));
    // The service settings are first used before the handler goes in, so nothing they log here is
    // counted.
    const QStringList serviceKeys = ServiceConfig::instance().keys();
    ASSERT_FALSE(serviceKeys.isEmpty()) << "no service settings file beside the program";
    const QString serviceKey = serviceKeys.first();
    const int slash = serviceKey.indexOf(QLatin1Char('/'));
    // The key is split at the slash into group and name: "Live/signKey" would become "[Live]" and
    // "signKey=". A slash at 0 would leave the group blank.
    ASSERT_GT(slash, 0);

    // The percent sequences would come out changed if the content were ever used as a format
    // string.
    const QString head = QStringLiteral(
        "[App]\n"
        "h5Host=https://pages.example/%s/%d?x=100%\n"
        "showDevTools=true\n"
        "; 50% of %n\n");
    const QString service = QStringLiteral("[%1]\n%2=").arg(serviceKey.left(slash), serviceKey.mid(slash + 1));
    const QString content = head + service + QStringLiteral("https://secret.example/k3y\n");
    QDir().mkpath(QFileInfo(DevConfig::filePath()).path());
    QFile file(DevConfig::filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content.toUtf8());
    file.close();

    const QtMessageHandler previous = qInstallMessageHandler(capture);
    // The expected message comes out of this call, so the file must be written and closed before
    // it.
    DevConfig::instance();
    qInstallMessageHandler(previous);

    ASSERT_EQ(g_messages.size(), 1);
    EXPECT_EQ(g_messages.first().toStdString(),
              (QStringLiteral("DevConfig:\n") + head + service + QStringLiteral("<redacted>\n")).toStdString());
    EXPECT_EQ(DevConfig::h5Host().toStdString(), "https://pages.example/%s/%d?x=100%");
    EXPECT_TRUE(DevConfig::showDevTools());
    // Hiding applies to the log line only: a lookup still returns the real value.
    EXPECT_EQ(ServiceConfig::value(serviceKey).toStdString(), "https://secret.example/k3y");
}
