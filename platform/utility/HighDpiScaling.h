#pragma once

class QPoint;

// The screen scale factor of the session, chosen once before the application object
// exists so the widget kit and Qt agree on it.
class HighDpiScaling
{
public:
    enum DpiAwareness {
        DpiUnaware = 0,
        SystemDpiAware = 1,
        PerMonitorDpiAware = 2,
    };

    // factor <= 0: take the session's own factor; otherwise use the given one
    static void initialize(double factor);
    static void finalize();

    static float scaleFactor();
    static float monitorScaleFactor(const QPoint &screenPoint, float fallback);
    static float monitorScaleFactor(void *window, float fallback);
    static DpiAwareness dpiAwareness();
};
