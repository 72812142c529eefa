#include "app/AppMain.h"

#include "app/config/Logging.h"
#include "platform/utility/LogWrapper.h"

#include <QApplication>

int appMain(int argc, char **argv)
{
    initLogging();
    QApplication app(argc, argv);
    qInfo("ZyOrvenna %s starting", "1.1.3.0");
    const int code = 0;
    flushAllLogs();
    LogWrapper::Uninit();
    return code;
}
