/*
 * Builds the operating system texts from a fixed name and the numbers at the start of the kernel's
 * release string. The two version texts both go through kernelVersion(), which asks uname() anew
 * on each call.
 */
#include "platform/os/osinfo/OsInfo.h"

#include <QRegularExpression>

#include <sys/utsname.h>

QString OsInfo::osName()
{
    return QStringLiteral("Linux");
}

void OsInfo::kernelVersion(int *major, int *minor, int *micro)
{
    // Zeros stand when uname() fails or the release does not begin with a digit.
    int parts[3] = {0, 0, 0};
    struct utsname uts {};
    if (::uname(&uts) == 0) {
        // "6.1.0-18-amd64", "5.15.133.1-microsoft-standard-WSL2", "6.8"
        static const QRegularExpression leading(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
        const QRegularExpressionMatch m = leading.match(QString::fromLatin1(uts.release));
        for (int i = 0; i < 3 && m.hasMatch(); ++i)
            parts[i] = m.captured(i + 1).toInt();
    }
    // Each pointer may be null when the caller has no use for that number.
    if (major)
        *major = parts[0];
    if (minor)
        *minor = parts[1];
    if (micro)
        *micro = parts[2];
}

QString OsInfo::versionTriple()
{
    int major = 0, minor = 0, micro = 0;
    kernelVersion(&major, &minor, &micro);
    return QString::asprintf("%s %d.%d.%d", qPrintable(osName()), major, minor, micro);
}

QString OsInfo::osText()
{
    return QStringLiteral("平台：") + osName();
}

QString OsInfo::versionPair()
{
    int major = 0, minor = 0, micro = 0;
    kernelVersion(&major, &minor, &micro);
    return QStringLiteral("%1 %2.%3").arg(osName()).arg(major).arg(minor);
}
