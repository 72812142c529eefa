/*
 * Keeps one callable per hook in file-local variables: a setter replaces what is there, and the
 * matching call forwards its arguments when the hook is filled. No lock guards them, so hooks have
 * to be set before other threads call them.
 */
#include "account/AccountHooks.h"

namespace AccountHooks {

namespace {
CookieSetter g_cookieSetter;
std::function<void(bool)> g_loginNotifier;
std::function<void(const QString &)> g_crashUser;
std::function<QString()> g_chromeVersion;
} // namespace

void setBrowserCookieSetter(CookieSetter hook)
{
    g_cookieSetter = std::move(hook);
}

void setBrowsersLoginNotifier(std::function<void(bool)> hook) { g_loginNotifier = std::move(hook); }
void setCrashReporterUser(std::function<void(const QString &)> hook) { g_crashUser = std::move(hook); }
void setChromeVersionProvider(std::function<QString()> hook) { g_chromeVersion = std::move(hook); }

void setBrowserCookie(const QString &domain, const CookieTable &cookies, bool secureOnly)
{
    // Calling an empty std::function throws std::bad_function_call, so the test comes before the
    // call.
    if (g_cookieSetter)
        g_cookieSetter(domain, cookies, secureOnly);
}

void notifyBrowsersLoginChanged(bool loggedIn)
{
    if (g_loginNotifier)
        g_loginNotifier(loggedIn);
}

void setCrashUser(const QString &id)
{
    if (g_crashUser)
        g_crashUser(id);
}

QString chromeVersion()
{
    // Qt WebEngine 5.15 is built on Chromium 87; the browser room may tell better.
    return g_chromeVersion ? g_chromeVersion() : QStringLiteral("87.0.4280.144");
}

} // namespace AccountHooks
