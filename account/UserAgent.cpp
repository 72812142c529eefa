#include "account/UserAgent.h"

#include "account/AccountHooks.h"

#include "platform/os/OsInfo.h"

#include <QSysInfo>

const QString &buildUserAgent()
{
    static const QString ua = [] {
        int major = 0, minor = 0, micro = 0;
        OsInfo::kernelVersion(&major, &minor, &micro);
        return QStringLiteral("Mozilla/5.0 (%1; %2) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/%3 "
                              "Safari/537.36 ZyOrvennaWin/%4")
            .arg(QStringLiteral("%1 %2.%3").arg(OsInfo::osName()).arg(major).arg(minor))
            .arg(QStringLiteral("X11; ") + QSysInfo::currentCpuArchitecture())
            .arg(AccountHooks::chromeVersion())
            .arg(QStringLiteral("1.1.3.0"));
    }();
    return ua;
}
