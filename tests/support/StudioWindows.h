#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>

// The studio's windows on the test's X server, seen from outside as a desktop sees
// them (xdotool, xprop).
namespace testsupport {

// The sizes of the pictures in a window's icon: _NET_WM_ICON holds, per picture, its
// width, its height and that many pixels.
inline QList<int> iconSizes(const QString &window)
{
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("-notype"), QStringLiteral("-f"),
                                      QStringLiteral("_NET_WM_ICON"), QStringLiteral("32c"),
                                      QStringLiteral("_NET_WM_ICON")});
    p.waitForFinished(10000);
    const QString text = QString::fromLatin1(p.readAllStandardOutput());
    const int eq = text.indexOf(QLatin1Char('='));
    const QStringList values = eq < 0 ? QStringList() : text.mid(eq + 1).split(QLatin1Char(','));
    QList<int> sizes;
    for (int i = 0; i + 1 < values.size();) {
        const long long w = values.at(i).trimmed().toLongLong();
        const long long h = values.at(i + 1).trimmed().toLongLong();
        if (w <= 0 || h <= 0)
            break;
        if (w == h)
            sizes << int(w);
        i += int(2 + w * h);
    }
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

// The visible top-level windows of the program (class ZyOrvenna), as window ids.
inline QStringList studioWindows()
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--class"), QStringLiteral("ZyOrvenna")});
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace testsupport
