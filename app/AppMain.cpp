#include "app/AppMain.h"

#include "app/CrashReporter.h"
#include "app/config/Logging.h"
#include "app/config/ServiceConfig.h"
#include "platform/utility/LogWrapper.h"
#include "platform/utility/Xxtea.h"

#include <QApplication>

int appMain(int argc, char **argv)
{
    setCrashReporterSetup(setupCrashReporter);
    initLogging();
    QApplication app(argc, argv);
    qInfo("ZyOrvenna %s starting", "1.1.3.0");
    // The account file's key is a setting (hex); unset keeps the library's default.
    const QString accountKey = ServiceConfig::value("Account/fileKey");
    if (!accountKey.isEmpty() && !Xxtea::setKey(QByteArray::fromHex(accountKey.toLatin1())))
        qWarning("[ServiceConfig] Account/fileKey is not 16 bytes of hex; default kept");
    const int code = 0;
    flushAllLogs();
    LogWrapper::Uninit();
    sentry_close();
    return code;
}
