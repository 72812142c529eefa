/*
 * Turns the configured cookie domains into the lists used at sign-in and at sign-out. install
 * reads the current environment's settings, hands the cookies to the HTTP client and the browser
 * store, and adds the domains to g_installed. toClear joins that record with the settings of both
 * environments, so domains used before a settings change are still covered. forgetInstalled
 * empties the record, so take toClear's result first.
 */
#include "account/SessionCookies.h"

#include "account/AccountHooks.h"

#include "config/DevConfig.h"
#include "config/ServiceConfig.h"

#include "platform/utility/HttpClient.h"

namespace SessionCookies {

namespace {

Domains g_installed;

// Accepts a setting with or without the leading dot, so ".a.b" and "a.b" both become "a.b" and
// cannot end up as two entries.
QString bare(const QString &domain)
{
    return domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain;
}

void addOnce(QStringList &list, const QString &domain)
{
    if (!domain.isEmpty() && !list.contains(domain))
        list.append(domain);
}

// The domains a sign-in installs for one environment's settings.
Domains configured(bool test, bool quiet)
{
    auto read = [quiet](const QString &key) {
        return quiet ? ServiceConfig::value(key) : ServiceConfig::require(key);
    };
    const QString platform = bare(read(test ? QStringLiteral("Passport/testCookieDomain")
                                            : QStringLiteral("Passport/cookieDomain")));
    const QString logUpload = bare(read(test ? QStringLiteral("Passport/testLogUploadCookieDomain")
                                             : QStringLiteral("Passport/logUploadCookieDomain")));
    Domains d;
    if (!platform.isEmpty()) {
        d.http.append(QLatin1Char('.') + platform);
        d.browser.append(platform);
    }
    // When both settings name the same domain, the browser list holds it once.
    addOnce(d.browser, logUpload);
    return d;
}

} // namespace

void install(const QHash<QString, QString> &cookies, bool secureOnly)
{
    const Domains d = configured(DevConfig::passportTest(), false);
    for (const QString &domain : d.http) {
        HttpClient::setDefaultCookies(domain, cookies, secureOnly);
        addOnce(g_installed.http, domain);
    }
    for (const QString &domain : d.browser) {
        AccountHooks::setBrowserCookie(domain, cookies, secureOnly);
        addOnce(g_installed.browser, domain);
    }
}

Domains toClear()
{
    Domains all = g_installed;
    for (bool test : {false, true}) {
        const Domains d = configured(test, true);
        for (const QString &domain : d.http)
            addOnce(all.http, domain);
        for (const QString &domain : d.browser)
            addOnce(all.browser, domain);
    }
    return all;
}

void forgetInstalled()
{
    g_installed = Domains();
}

} // namespace SessionCookies
