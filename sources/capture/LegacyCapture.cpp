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

bool fuzzyEqual(float a, float b)
{
    return std::fabs(a - b) * 100000.f <= std::min(std::fabs(a), std::fabs(b));
}

std::vector<uint32_t> cardinals(xcb_get_property_reply_t *r)
{
    std::vector<uint32_t> out;
    if (r && r->format == 32) {
        const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(r));
        out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    return out;
}

QByteArray bytes(xcb_get_property_reply_t *r)
{
    if (r && r->format == 8)
        return QByteArray(static_cast<const char *>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
    return QByteArray();
}

// What the window lists and searches read of one window. Every request for a batch of
// windows is sent before the first reply is read, so a listing costs one round trip to
// the server however many windows there are.
struct WindowFacts
{
    bool exists = false;
    bool popup = false;        // override-redirect or input-only
    bool viewable = false;
    int wmState = -1;
    bool hiddenState = false;  // _NET_WM_STATE_HIDDEN
    bool toolType = false;
    bool geometry = false;
    int x = 0, y = 0, width = 0, height = 0;
    uint32_t pid = 0;
    QString title;
    QString className;
};

struct FactCookies
{
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t wmState, netState, type, pid, netName, name, wmClass;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
};

QString cleanTitle(const QString &title)
{
    QString clean;
    clean.reserve(title.size());
    for (const QChar c : title)
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            clean.append(c);
    return clean;
}

std::vector<WindowFacts> queryFacts(xdisplay::Connection &c, const std::vector<xcb_window_t> &windows)
{
    xcb_connection_t *conn = c.get();
    const xcb_window_t root = c.root();
    const xcb_atom_t wmStateAtom = c.atom("WM_STATE"), netState = c.atom("_NET_WM_STATE"),
                     typeAtom = c.atom("_NET_WM_WINDOW_TYPE"), pidAtom = c.atom("_NET_WM_PID"),
                     netName = c.atom("_NET_WM_NAME"), utf8 = c.atom("UTF8_STRING"),
                     hidden = c.atom("_NET_WM_STATE_HIDDEN");
    std::vector<xcb_atom_t> tools;
    for (const char *tool : kToolTypes)
        tools.push_back(c.atom(tool));
    std::vector<FactCookies> cookies(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        const xcb_window_t w = windows[i];
        FactCookies &k = cookies[i];
        k.attributes = xcb_get_window_attributes(conn, w);
        k.wmState = xcb_get_property(conn, 0, w, wmStateAtom, wmStateAtom, 0, 2);
        k.netState = xcb_get_property(conn, 0, w, netState, XCB_ATOM_ATOM, 0, 64);
        k.type = xcb_get_property(conn, 0, w, typeAtom, XCB_ATOM_ATOM, 0, 64);
        k.pid = xcb_get_property(conn, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1);
        k.netName = xcb_get_property(conn, 0, w, netName, utf8, 0, 16384);
        k.name = xcb_get_property(conn, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 16384);
        k.wmClass = xcb_get_property(conn, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024);
        k.geometry = xcb_get_geometry(conn, w);
        k.origin = xcb_translate_coordinates(conn, w, root, 0, 0);
    }
    std::vector<WindowFacts> out(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        FactCookies &k = cookies[i];
        WindowFacts &f = out[i];
        if (xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(conn, k.attributes, nullptr)) {
            f.exists = true;
            f.popup = a->override_redirect || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
            f.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
            free(a);
        }
        xcb_get_property_reply_t *r = xcb_get_property_reply(conn, k.wmState, nullptr);
        const std::vector<uint32_t> state = cardinals(r);
        f.wmState = state.empty() ? -1 : int(state[0]);
        free(r);
        r = xcb_get_property_reply(conn, k.netState, nullptr);
        for (uint32_t s : cardinals(r))
            f.hiddenState = f.hiddenState || s == hidden;
        free(r);
        r = xcb_get_property_reply(conn, k.type, nullptr);
        for (uint32_t t : cardinals(r))
            f.toolType = f.toolType || std::find(tools.begin(), tools.end(), t) != tools.end();
        free(r);
        r = xcb_get_property_reply(conn, k.pid, nullptr);
        const std::vector<uint32_t> pid = cardinals(r);
        f.pid = pid.empty() ? 0 : pid[0];
        free(r);
        r = xcb_get_property_reply(conn, k.netName, nullptr);
        const QByteArray utf8Title = bytes(r);
        free(r);
        r = xcb_get_property_reply(conn, k.name, nullptr);
        const QByteArray latinTitle = bytes(r);
        free(r);
        f.title = cleanTitle(utf8Title.isEmpty() ? QString::fromLatin1(latinTitle) : QString::fromUtf8(utf8Title));
        r = xcb_get_property_reply(conn, k.wmClass, nullptr);
        // WM_CLASS is "instance\0class\0": the class part names the program's kind
        const QList<QByteArray> parts = bytes(r).split('\0');
        f.className = parts.size() >= 2 ? QString::fromLocal8Bit(parts.at(1)).left(256) : QString();
        free(r);
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(conn, k.geometry, nullptr);
        xcb_translate_coordinates_reply_t *t = xcb_translate_coordinates_reply(conn, k.origin, nullptr);
        if (g && t) {
            f.geometry = true;
            f.width = g->width;
            f.height = g->height;
            f.x = t->dst_x;
            f.y = t->dst_y;
        }
        free(g);
        free(t);
    }
    return out;
}

WindowFacts factsOf(void *window)
{
    xdisplay::ConnectionPtr conn = xdisplay::connection();
    if (!conn || !window)
        return WindowFacts();
    return queryFacts(*conn, {xid(window)}).front();
}

bool visibleFacts(const WindowFacts &f)
{
    // an iconified window is still shown in the system's sense; a withdrawn one is not
    return f.exists && (f.viewable || f.wmState == 3);
}

bool iconicFacts(const WindowFacts &f)
{
    return f.wmState == 3 || f.hiddenState;
}

bool candidateFacts(const WindowFacts &f, bool excludeMinimized)
{
    if (!f.exists || f.popup || !visibleFacts(f))
        return false;
    if (excludeMinimized && iconicFacts(f))
        return false;
    if (f.toolType)
        return false;
    if (excludeMinimized && (!f.geometry || f.width <= 0 || f.height <= 0))
        return false;
    return true;
}

// false for a window of this process
bool executableOf(uint32_t pid, QString &exe)
{
    exe = QStringLiteral("unknown");
    if (pid == uint32_t(getpid()))
        return false;
    if (pid > 0) {
        const QString target = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (!target.isEmpty())
            exe = QFileInfo(target).fileName();
    }
    return true;
}

Rect scaledRect(void *window, int x, int y, int w, int h)
{
    const float s = HighDpiScaling::scaleFactor();
    const float m = HighDpiScaling::monitorScaleFactor(window, s);
    if (fuzzyEqual(s, m))
        return {x, y, x + w, y + h};
    const double r = double(m) / double(s);
    return {qRound(x * r), qRound(y * r), qRound(x * r) + qRound(w * r), qRound(y * r) + qRound(h * r)};
}

// The record of a window as the list shows it; false when the list leaves it out
bool listedRecord(void *handle, const WindowFacts &f, Window &out)
{
    if (!candidateFacts(f, true))
        return false;
    QString exe;
    if (!executableOf(f.pid, exe))
        return false;
    bool hidden = exe.startsWith(QLatin1String("windowsinternal"), Qt::CaseInsensitive);
    for (const char *name : kHiddenExecutables)
        hidden = hidden || exe.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    if (hidden)
        return false;
    if (exe == QLatin1String("explorer.exe") && f.title.isEmpty())
        return false;
    if (!f.geometry)
        return false;
    const Rect rect = scaledRect(handle, f.x, f.y, f.width, f.height);
    out = Window();
    out.handle = handle;
    out.width = rect.width();
    out.height = rect.height();
    out.className = f.className;
    out.title = f.title;
    out.exe = exe;
    return true;
}

// Top-level windows, topmost first: the window manager's stacking list, else the root's
// children when no window manager runs.
std::vector<xcb_window_t> topLevelWindows(xdisplay::Connection &c)
{
    xcb_connection_t *conn = c.get();
    const xcb_window_t root = c.root();
    xcb_get_property_reply_t *r = xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, root, c.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 4096),
        nullptr);
    const std::vector<uint32_t> list = cardinals(r);
    free(r);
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

int scoreFacts(const WindowFacts &f, WindowMatchPriority priority, const QString &className, const QString &title,
               const QString &exe, bool frameHost, bool generic)
{
    const int none = 2147483647;
    QString ownExe;
    if (!executableOf(f.pid, ownExe))
        return none;
    const bool classMatches = f.className.compare(className, Qt::CaseInsensitive) == 0;
    const bool exeMatches = ownExe.compare(exe, Qt::CaseInsensitive) == 0;
    const int distance = titleDistance(f.title, title);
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

} // namespace

std::vector<Monitor> systemMonitors()
{
    std::vector<Monitor> out;
    xdisplay::ConnectionPtr conn = xdisplay::connection();
    if (!conn)
        return out;
    int j = 0;
    for (const xdisplay::MonitorGeometry &g : xdisplay::queryMonitors(conn->get())) {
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
    return factsOf(window).exists;
}

bool isWindowVisible(void *window)
{
    return visibleFacts(factsOf(window));
}

bool isIconic(void *window)
{
    return iconicFacts(factsOf(window));
}

bool isCandidateWindow(void *window, bool excludeMinimized)
{
    return candidateFacts(factsOf(window), excludeMinimized);
}

bool windowExecutable(void *window, QString &exe)
{
    return executableOf(factsOf(window).pid, exe);
}

QString windowTitleText(void *window)
{
    return factsOf(window).title;
}

QString windowClassName(void *window)
{
    return factsOf(window).className;
}

bool clientRectOnScreen(void *window, Rect &out)
{
    xdisplay::ConnectionPtr conn = xdisplay::connection();
    int x = 0, y = 0, w = 0, h = 0;
    if (!conn || !window || !xdisplay::windowGeometry(conn->get(), xid(window), x, y, w, h))
        return false;
    out = scaledRect(window, x, y, w, h);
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
    xdisplay::ConnectionPtr conn = xdisplay::connection();
    if (!conn)
        return out;
    const std::vector<xcb_window_t> windows = topLevelWindows(*conn);
    const std::vector<WindowFacts> facts = queryFacts(*conn, windows);
    for (size_t i = 0; i < windows.size(); ++i) {
        Window record;
        if (listedRecord(reinterpret_cast<void *>(uintptr_t(windows[i])), facts[i], record))
            out.push_back(record);
    }
    return out;
}

bool listedWindow(void *handle, Window &out)
{
    return handle && listedRecord(handle, factsOf(handle), out);
}

bool sameWindow(void *handle, const QString &title, const QString &exe)
{
    const WindowFacts f = factsOf(handle);
    QString ownExe;
    return f.exists && executableOf(f.pid, ownExe) && f.title == title && ownExe == exe;
}

int windowMatchScore(void *window, WindowMatchPriority priority, const QString &className, const QString &title,
                     const QString &exe, bool frameHost, bool generic)
{
    return scoreFacts(factsOf(window), priority, className, title, exe, frameHost, generic);
}

void *matchTopLevelWindow(const QString &className, const QString &title, const QString &exe)
{
    xdisplay::ConnectionPtr conn = xdisplay::connection();
    if (!conn)
        return nullptr;
    const bool frameHost = isFrameHostClass(className);
    const bool generic = className.contains(QLatin1String("Chrome")) || className.contains(QLatin1String("SDL_app"));
    const std::vector<xcb_window_t> windows = topLevelWindows(*conn);
    const std::vector<WindowFacts> facts = queryFacts(*conn, windows);
    int best = 2147483647;
    void *result = nullptr;
    for (size_t i = 0; i < windows.size(); ++i) {
        if (!candidateFacts(facts[i], false))
            continue;
        const int score = scoreFacts(facts[i], MatchClass, className, title, exe, frameHost, generic);
        if (score < best) {
            best = score;
            result = reinterpret_cast<void *>(uintptr_t(windows[i]));
            if (score <= 0)
                break;
        }
    }
    return result;
}

} // namespace LegacyCapture
