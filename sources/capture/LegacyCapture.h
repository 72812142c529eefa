#pragma once

#include <QMetaType>
#include <QString>

#include <functional>
#include <vector>

#if defined(SPECTREL_LIBRARY)
#define SPECTREL_EXPORT Q_DECL_EXPORT
#else
#define SPECTREL_EXPORT Q_DECL_IMPORT
#endif

// Capture targets (monitors and top-level windows of the X desktop) and their lists.
namespace LegacyCapture {

struct SPECTREL_EXPORT Monitor
{
    int id = 2147483647;
    int index = 2147483647;
    int adapter = 2147483647;
    void *handle = nullptr;
    int width = 0;
    int height = 0;
    QString name;
    float scaling = 1.0f;
    // position on the desktop; what the display settings report beside the size
    int left = 0;
    int top = 0;
    // A Wayland desktop's monitor, chosen by the desktop's picker (the ScreenCast
    // portal): restoreToken reopens the one chosen before without asking.
    bool portal = false;
    QString restoreToken;
};

struct SPECTREL_EXPORT Window
{
    void *handle = nullptr;
    int width = 0;
    int height = 0;
    QString className;
    QString title;
    QString exe;
    // a Wayland desktop's window, as for Monitor
    bool portal = false;
    QString restoreToken;
};

struct Rect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

enum WindowMatchPriority : int { MatchClass = 0, MatchTitle = 1, MatchExecutable = 2 };

SPECTREL_EXPORT std::vector<Monitor> getMonitors();
SPECTREL_EXPORT std::vector<Window> getWindows();
SPECTREL_EXPORT void *matchTopLevelWindow(const QString &className, const QString &title, const QString &exe);
SPECTREL_EXPORT bool clientRectOnScreen(void *window, Rect &out);
// The fresh list record of one window, as getWindows() would list it; false when the
// list leaves the window out (gone, hidden, minimized, a tool window, ours)
SPECTREL_EXPORT bool listedWindow(void *window, Window &out);
// The window behind the handle still carries this title and belongs to this program
SPECTREL_EXPORT bool sameWindow(void *window, const QString &title, const QString &exe);

SPECTREL_EXPORT bool isCandidateWindow(void *window, bool excludeMinimized);
SPECTREL_EXPORT bool windowExecutable(void *window, QString &exe);
SPECTREL_EXPORT QString windowTitleText(void *window);
SPECTREL_EXPORT QString windowClassName(void *window);
SPECTREL_EXPORT int windowMatchScore(void *window, WindowMatchPriority priority, const QString &className,
                                     const QString &title, const QString &exe, bool frameHost, bool generic);
SPECTREL_EXPORT bool isFrameHostClass(const QString &className);

// The window still exists / is shown or iconified (withdrawn and destroyed windows are not)
SPECTREL_EXPORT bool isWindow(void *window);
SPECTREL_EXPORT bool isWindowVisible(void *window);
SPECTREL_EXPORT bool isIconic(void *window);
// The current position and size of the monitor of that name; false when it is gone
SPECTREL_EXPORT bool displaySettings(const QString &name, Rect &out);

// Replaces the system's monitor list, for tests of monitors that go away and return
// (the test server cannot unplug one); an empty function restores the system's list.
SPECTREL_EXPORT void setMonitorListOverride(std::function<std::vector<Monitor>()> list);
SPECTREL_EXPORT std::vector<Monitor> systemMonitors();

} // namespace LegacyCapture

Q_DECLARE_METATYPE(LegacyCapture::Monitor)
Q_DECLARE_METATYPE(LegacyCapture::Window)
