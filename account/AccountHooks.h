#pragma once

#include <QHash>
#include <QString>

#include <functional>

// Where the sign-in reaches rooms above this one (the browser library, the browser
// views, the crash reporter): each fills its hook at start-up. An empty hook does
// nothing, so the account layer works, and is tested, without them.
namespace AccountHooks {

using CookieTable = QHash<QString, QString>;

// Browser views send these cookies to `domain` (no leading dot); secureOnly: over
// https only.
using CookieSetter = std::function<void(const QString &domain, const CookieTable &cookies, bool secureOnly)>;
void setBrowserCookieSetter(CookieSetter hook);
// Every live browser view learns of a sign-in change.
void setBrowsersLoginNotifier(std::function<void(bool loggedIn)> hook);
// The crash reporter's user becomes {"id": id, "username": id}.
void setCrashReporterUser(std::function<void(const QString &id)> hook);
// The browser engine's Chrome version for the user agent.
void setChromeVersionProvider(std::function<QString()> hook);

void setBrowserCookie(const QString &domain, const CookieTable &cookies, bool secureOnly = false);
void notifyBrowsersLoginChanged(bool loggedIn);
void setCrashUser(const QString &id);
QString chromeVersion();

} // namespace AccountHooks
