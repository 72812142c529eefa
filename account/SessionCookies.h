#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The session cookies that a sign-in hands to the HTTP client and to the browser
// views, and their removal at sign-out: one place names the domains both ways, so
// a sign-out clears exactly what a sign-in installed.
namespace SessionCookies {

struct Domains
{
    QStringList http;    // HTTP client defaults: the platform's domain with a leading dot
    QStringList browser; // browser store: the platform's and the log-upload domain, no dot
};

// Installs the table for the domains of the current settings (the test ones when
// the test environment is on) and remembers them. secureOnly: the HTTP client
// and the browser views send them over https only.
void install(const QHash<QString, QString> &cookies, bool secureOnly);

// What a sign-out clears: every domain an install of this process used, and every
// domain the settings name for a sign-in (production and test), each once; the
// latter also covers cookies a browser store kept from an earlier run.
Domains toClear();

// After a sign-out: nothing of this process is installed any more.
void forgetInstalled();

} // namespace SessionCookies
