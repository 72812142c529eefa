#include "sources/capture/LegacyCapture.h"

#include "platform/utility/HighDpiScaling.h"
#include "sources/wgc/XDisplay.h"

#include <QFileInfo>
#include <QMutex>
#include <QtMath>

#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace LegacyCapture {

namespace {

const char *const kHiddenExecutables[] = {
    "startmenuexperiencehost.exe", "applicationframehost.exe", "peopleexperiencehost.exe",
    "shellexperiencehost.exe", "microsoft.notes.exe", "systemsettings.exe", "textinputhost.exe",
    "searchapp.exe", "video.ui.exe", "searchui.exe", "lockapp.exe", "cortana.exe", "gamebar.exe",
    "tabtip.exe", "time.exe"};

// Window types that are not application windows: the tool-window role.
const char *const kToolTypes[] = {
    "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND", "_NET_WM_WINDOW_TYPE_DESKTOP"};

QMutex overrideMutex;
std::function<std::vector<Monitor>()> monitorOverride;

xcb_window_t xid(void *window)
{
    return xcb_window_t(reinterpret_cast<uintptr_t>(window));
}

std::vector<uint32_t> cardinals(xcb_connection_t *conn, xcb_window_t w, xcb_atom_t property, xcb_atom_t type)
{
    std::vector<uint32_t> out;
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(conn, xcb_get_property(conn, 0, w, property, type, 0, 4096), nullptr);
    if (r && r->format == 32) {
        const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(r));
        out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    free(r);
    return out;
}

QByteArray bytesProperty(xcb_connection_t *conn, xcb_window_t w, xcb_atom_t property, xcb_atom_t type)
{
    QByteArray out;
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(conn, xcb_get_property(conn, 0, w, property, type, 0, 16384), nullptr);
    if (r && r->format == 8)
        out = QByteArray(static_cast<const char *>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
    free(r);
    return out;
}

int wmState(xcb_connection_t *conn, xcb_window_t w)
{
    const xcb_atom_t a = xdisplay::atom(conn, "WM_STATE");
    const std::vector<uint32_t> v = cardinals(conn, w, a, a);
    return v.empty() ? -1 : int(v[0]);
}

bool fuzzyEqual(float a, float b)
{
    return std::fabs(a - b) * 100000.f <= std::min(std::fabs(a), std::fabs(b));
}

// Top-level windows, topmost first: the window manager's stacking list, else the root's
// children when no window manager runs.
std::vector<xcb_window_t> topLevelWindows(xcb_connection_t *conn)
{
    const xcb_window_t root = xdisplay::rootWindow(conn);
    std::vector<uint32_t> list =
        cardinals(conn, root, xdisplay::atom(conn, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    std::vector<xcb_window_t> out;
    if (list.empty()) {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr);
        if (tree) {
            const xcb_window_t *children = xcb_query_tree_children(tree);
            out.assign(children, children + xcb_query_tree_children_length(tree));
            free(tree);
        }
    } else {
        out.assign(list.begin(), list.end());
    }
    std::reverse(out.begin(), out.end());
    return out;
}

int titleDistance(const QString &a, const QString &b)
{
    const QString la = a.toLower(), lb = b.toLower();
    const int n = std::min(la.size(), lb.size());
    for (int i = 0; i < n; ++i)
        if (la.at(i) != lb.at(i))
            return std::abs(int(la.at(i).unicode()) - int(lb.at(i).unicode()));
    if (la.size() == lb.size())
        return 0;
    return la.size() > n ? int(la.at(n).unicode()) : int(lb.at(n).unicode());
}

} // namespace

std::vector<Monitor> systemMonitors()
{
    std::vector<Monitor> out;
    xcb_connection_t *conn = xdisplay::connection();
    if (!conn)
        return out;
    int j = 0;
    for (const xdisplay::MonitorGeometry &g : xdisplay::queryMonitors(conn)) {
        Monitor m;
        m.id = j++;
        m.index = int(out.size());
        m.adapter = 0;
        m.handle = reinterpret_cast<void *>(g.handle);
        m.width = g.rotated ? g.height : g.width;
        m.height = g.rotated ? g.width : g.height;
        m.name = QString::fromStdString(g.name);
        m.left = g.x;
        m.top = g.y;
        out.push_back(m);
    }
    return out;
}

void setMonitorListOverride(std::function<std::vector<Monitor>()> list)
{
    QMutexLocker lock(&overrideMutex);
    monitorOverride = std::move(list);
}

std::vector<Monitor> getMonitors()
{
    std::function<std::vector<Monitor>()> list;
    {
        QMutexLocker lock(&overrideMutex);
        list = monitorOverride;
    }
    return list ? list() : systemMonitors();
}

bool displaySettings(const QString &name, Rect &out)
{
    for (const Monitor &m : getMonitors()) {
        if (m.name == name) {
            out = {m.left, m.top, m.left + m.width, m.top + m.height};
            return true;
        }
    }
    return false;
}

bool isWindow(void *window)
{
    xcb_connection_t *conn = xdisplay::connection();
    if (!conn || !window)
        return false;
    xcb_get_window_attributes_reply_t *a =
        xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, xid(window)), nullptr);
    free(a);
    return a != nullptr;
}

bool isWindowVisible(void *window)
{
    xcb_connection_t *conn = xdisplay::connection();
    if (!conn || !window)
        return false;
    xcb_get_window_attributes_reply_t *a =
        xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, xid(window)), nullptr);
    if (!a)
        return false;
    const bool viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    // an iconified window is still shown in the system's sense; a withdrawn one is not
    return viewable || wmState(conn, xid(window)) == 3;
}

bool isIconic(void *window)
{
    xcb_connection_t *conn = xdisplay::connection();
    if (!conn || !window)
        return false;
    if (wmState(conn, xid(window)) == 3)
        return true;
    const xcb_atom_t hidden = xdisplay::atom(conn, "_NET_WM_STATE_HIDDEN");
    for (uint32_t s : cardinals(conn, xid(window), xdisplay::atom(conn, "_NET_WM_STATE"), XCB_ATOM_ATOM))
        if (s == hidden)
            return true;
    return false;
}

bool isCandidateWindow(void *window, bool excludeMinimized)
{
    xcb_connection_t *conn = xdisplay::connection();
    if (!conn || !window)
        return false;
    xcb_get_window_attributes_reply_t *a =
        xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, xid(window)), nullptr);
    if (!a)
        return false;
    const bool popup = a->override_redirect || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
    free(a);
    if (popup || !isWindowVisible(window))
        return false;
    if (excludeMinimized && isIconic(window))
        return false;
    for (uint32_t t : cardinals(conn, xid(window), xdisplay::atom(conn, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM))
        for (const char *tool : kToolTypes)
            if (t == xdisplay::atom(conn, tool))
                return false;
    if (excludeMinimized) {
        int x, y, w, h;
        if (!xdisplay::windowGeometry(conn, xid(window), x, y, w, h) || w <= 0 || h <= 0)
            return false;
    }
    return true;
}

bool windowExecutable(void *window, QString &exe)
{
    xcb_connection_t *conn = xdisplay::connection();
    exe = QStringLiteral("unknown");
    if (!conn)
        return true;
    const std::vector<uint32_t> pid =
        cardinals(conn, xid(window), xdisplay::atom(conn, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (!pid.empty() && pid[0] == uint32_t(getpid()))
        return false;
    if (!pid.empty() && pid[0] > 0) {
        const QString target = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid[0])).symLinkTarget();
        if (!target.isEmpty())
            exe = QFileInfo(target).fileName();
    }
    return true;
}

QString windowTitleText(void *window)
{
    xcb_connection_t *conn = xdisplay::connection();
    if (!conn)
        return QString();
    QByteArray raw = bytesProperty(conn, xid(window), xdisplay::atom(conn, "_NET_WM_NAME"),
                                   xdisplay::atom(conn, "UTF8_STRING"));
    const QString title = raw.isEmpty()
                              ? QString::fromLatin1(bytesProperty(conn, xid(window), XCB_ATOM_WM_NAME, XCB_ATOM_STRING))
                              : QString::fromUtf8(raw);
    QString clean;
    clean.reserve(title.size());
    for (const QChar c : title)
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            clean.append(c);
    return clean;
}

QString windowClassName(void *window)
{
    xcb_connection_t *conn = xdisplay::connection();
    if (!conn)
        return QString();
    // WM_CLASS is "instance\0class\0": the class part names the program's kind
    const QList<QByteArray> parts = bytesProperty(conn, xid(window), XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).split('\0');
    return parts.size() >= 2 ? QString::fromLocal8Bit(parts.at(1)).left(256) : QString();
}

bool clientRectOnScreen(void *window, Rect &out)
{
    xcb_connection_t *conn = xdisplay::connection();
    int x = 0, y = 0, w = 0, h = 0;
    if (!conn || !xdisplay::windowGeometry(conn, xid(window), x, y, w, h))
        return false;
    const float s = HighDpiScaling::scaleFactor();
    const float m = HighDpiScaling::monitorScaleFactor(window, s);
    if (fuzzyEqual(s, m)) {
        out = {x, y, x + w, y + h};
    } else {
        const double r = double(m) / double(s);
        out = {qRound(x * r), qRound(y * r), qRound(x * r) + qRound(w * r), qRound(y * r) + qRound(h * r)};
    }
    return true;
}

bool isFrameHostClass(const QString &className)
{
    return className == QLatin1String("Windows.UI.Core.CoreWindow")
           || className == QLatin1String("WinUIDesktopWin32WindowClass");
}

std::vector<Window> getWindows()
{
    std::vector<Window> out;
    xcb_connection_t *conn = xdisplay::connection();
    if (!conn)
        return out;
    for (xcb_window_t w : topLevelWindows(conn)) {
        void *handle = reinterpret_cast<void *>(uintptr_t(w));
        if (!isCandidateWindow(handle, true))
            continue;
        QString exe;
        if (!windowExecutable(handle, exe))
            continue;
        bool hidden = exe.startsWith(QLatin1String("windowsinternal"), Qt::CaseInsensitive);
        for (const char *name : kHiddenExecutables)
            hidden = hidden || exe.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
        if (hidden)
            continue;
        const QString title = windowTitleText(handle);
        if (exe == QLatin1String("explorer.exe") && title.isEmpty())
            continue;
        Rect rect;
        if (!clientRectOnScreen(handle, rect))
            continue;
        out.push_back({handle, rect.width(), rect.height(), windowClassName(handle), title, exe});
    }
    return out;
}

int windowMatchScore(void *window, WindowMatchPriority priority, const QString &className, const QString &title,
                     const QString &exe, bool frameHost, bool generic)
{
    const int none = 2147483647;
    QString ownExe;
    if (!windowExecutable(window, ownExe))
        return none;
    const bool classMatches = windowClassName(window).compare(className, Qt::CaseInsensitive) == 0;
    const bool exeMatches = ownExe.compare(exe, Qt::CaseInsensitive) == 0;
    const int distance = titleDistance(windowTitleText(window), title);
    if (priority == MatchClass && generic)
        priority = MatchTitle;
    if (frameHost) {
        if (priority == MatchExecutable && !exeMatches)
            return none;
        return distance == 0 ? 0 : none;
    }
    switch (priority) {
    case MatchClass:
        return classMatches ? distance + (exeMatches ? 0 : 4096) : none;
    case MatchTitle:
        return distance == 0 ? 0 : none;
    case MatchExecutable:
        return exeMatches ? distance : none;
    }
    return none;
}

void *matchTopLevelWindow(const QString &className, const QString &title, const QString &exe)
{
    xcb_connection_t *conn = xdisplay::connection();
    if (!conn)
        return nullptr;
    const bool frameHost = isFrameHostClass(className);
    const bool generic = className.contains(QLatin1String("Chrome")) || className.contains(QLatin1String("SDL_app"));
    int best = 2147483647;
    void *result = nullptr;
    for (xcb_window_t w : topLevelWindows(conn)) {
        void *handle = reinterpret_cast<void *>(uintptr_t(w));
        if (!isCandidateWindow(handle, false))
            continue;
        const int score = windowMatchScore(handle, MatchClass, className, title, exe, frameHost, generic);
        if (score < best) {
            best = score;
            result = handle;
            if (score <= 0)
                break;
        }
    }
    return result;
}

} // namespace LegacyCapture
