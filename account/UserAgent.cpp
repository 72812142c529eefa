/*
 * Builds the user-agent text once, in the initializer of a static local, so callers share one
 * string and a later change in its parts shows up after a restart.
 */
#include "account/UserAgent.h"

#include "account/AccountHooks.h"

#include "platform/os/osinfo/OsInfo.h"
#include "quillon/BuildInfo.h"

#include <QSysInfo>

const QString &buildUserAgent()
{
    static const QString ua = [] {
        return QStringLiteral("Mozilla/5.0 (%1; %2) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/%3 "
                              "Safari/537.36 ZyOrvennaWin/%4")
            .arg(OsInfo::versionPair())
            .arg(QStringLiteral("X11; ") + QSysInfo::currentCpuArchitecture())
            .arg(AccountHooks::chromeVersion())
            .arg(QLatin1String(BuildInfo::kVersion));
    }();
    return ua;
}
