/*
 * Predicts, before Qt starts, whether a window can be shown, and words the reason if not. The
 * platform list is built from the command line, the environment or the session defaults, and
 * displayProblem() probes its entries in order until one is usable. An X server is tested by
 * really connecting, a Wayland compositor only by the existence of its socket path.
 */
#include "app/StartChecks.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QList>

#include <xcb/xcb.h>

namespace {

QByteArray argumentAfter(int argc, char **argv, const char *option)
{
    // Both "-platform" and "--platform" match, and the first match wins. An option that is the
    // last argument has no value and counts as absent.
    const QByteArray single(option);
    const QByteArray dashed = "-" + single;
    for (int i = 1; i + 1 < argc; ++i) {
        if (single == argv[i] || dashed == argv[i])
            return QByteArray(argv[i + 1]);
    }
    return QByteArray();
}

// The platforms Qt tries, in its order; the part after ':' is the plugin's options.
QList<QByteArray> platformNames(int argc, char **argv)
{
    QByteArray names = argumentAfter(argc, argv, "-platform");
    if (names.isEmpty())
        names = qgetenv("QT_QPA_PLATFORM");
    if (names.isEmpty()) {
        names = "xcb";
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP").toLower() + qgetenv("XDG_SESSION_DESKTOP").toLower();
        // On a Wayland session outside GNOME, Wayland is tried first with X11 as the fallback; in
        // the other cases X11 alone is tried.
        if (qgetenv("XDG_SESSION_TYPE") == "wayland" && !desktop.contains("gnome"))
            names = "wayland;xcb";
    }
    QList<QByteArray> list;
    for (const QByteArray &name : names.split(';')) {
        // "vnc:size=800x600" becomes "vnc"; empty entries are left out.
        const QByteArray plugin = name.split(':').first().trimmed();
        if (!plugin.isEmpty())
            list << plugin;
    }
    return list;
}

bool x11Reachable(const QByteArray &display)
{
    // xcb_connect reports failure through the connection's error state, not through null, and even
    // a failed connection must be disconnected to free it.
    xcb_connection_t *c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    const bool ok = c && xcb_connection_has_error(c) == 0;
    if (c)
        xcb_disconnect(c);
    return ok;
}

bool waylandReachable()
{
    QString path = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    // An absolute path is used as it is; a bare name such as wayland-0 is looked up in the runtime
    // directory, and without that directory there is nothing to find.
    if (!QDir::isAbsolutePath(path)) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        path = runtime + QLatin1Char('/') + path;
    }
    return QFileInfo::exists(path);
}

} // namespace

namespace StartChecks {

QString displayProblem(int argc, char **argv)
{
    QByteArray display = argumentAfter(argc, argv, "-display");
    if (display.isEmpty())
        display = qgetenv("DISPLAY");
    bool triedX11 = false;
    bool triedWayland = false;
    for (const QByteArray &name : platformNames(argc, argv)) {
        if (name == "xcb") {
            triedX11 = true;
            // An unset display fails at once here, but later platforms in the list still get their
            // turn.
            if (!display.isEmpty() && x11Reachable(display))
                return QString();
        } else if (name.startsWith("wayland")) {
            triedWayland = true;
            if (waylandReachable())
                return QString();
        } else {
            return QString(); // offscreen, vnc and the like: Qt's own business
        }
    }
    // When both platforms were tried, the X11 message is the one given.
    if (triedX11 && display.isEmpty())
        return QStringLiteral("no display to show the studio on (DISPLAY is not set): start it from a desktop "
                              "session, or with ssh -X, or set DISPLAY to a running X server");
    if (triedX11)
        return QStringLiteral("cannot open the display %1: check that its X server runs and that you may use it "
                              "(xhost, XAUTHORITY), or start the studio from the desktop session")
            .arg(QString::fromLocal8Bit(display));
    if (triedWayland)
        return QStringLiteral("no Wayland compositor at WAYLAND_DISPLAY: start the studio from the desktop "
                              "session, or unset QT_QPA_PLATFORM to use X11");
    // Reached when the list held no names at all, as with a platform setting of ";".
    return QString();
}

} // namespace StartChecks
