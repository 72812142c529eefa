#include "platform/utility/HighDpiScaling.h"

#include <QByteArray>
#include <QPoint>
#include <QtGlobal>

#include <atomic>

namespace {

std::atomic<float> g_factor{1.0f};
bool g_setEnvironment = false; // initialize() set QT_SCALE_FACTOR itself

float positiveFactor(const QByteArray &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && value > 0.0 && value <= 8.0 ? float(value) : 0.0f;
}

// The session's own factor: what Qt is told to scale by, or the desktop's integer
// scale, or none.
float sessionFactor()
{
    if (const float f = positiveFactor(qgetenv("QT_SCALE_FACTOR")))
        return f;
    if (const float f = positiveFactor(qgetenv("GDK_SCALE")))
        return f;
    return 1.0f;
}

} // namespace

void HighDpiScaling::initialize(double factor)
{
    const float chosen = factor > 0.0 && factor <= 8.0 ? float(factor) : sessionFactor();
    g_factor.store(chosen);
    // Qt and the "@2x" image choice must agree; Qt reads this before the application
    // object exists.
    if (!qEnvironmentVariableIsSet("QT_SCALE_FACTOR") && !qFuzzyCompare(chosen, 1.0f)) {
        qputenv("QT_SCALE_FACTOR", QByteArray::number(double(chosen)));
        g_setEnvironment = true;
    }
}

void HighDpiScaling::finalize()
{
    if (g_setEnvironment) {
        qunsetenv("QT_SCALE_FACTOR");
        g_setEnvironment = false;
    }
    g_factor.store(1.0f);
}

float HighDpiScaling::scaleFactor()
{
    return g_factor.load();
}

// An X server has one scale for the whole desktop: every monitor shares it.
float HighDpiScaling::monitorScaleFactor(const QPoint &, float fallback)
{
    const float f = g_factor.load();
    return f > 0.0f ? f : fallback;
}

float HighDpiScaling::monitorScaleFactor(void *, float fallback)
{
    const float f = g_factor.load();
    return f > 0.0f ? f : fallback;
}

HighDpiScaling::DpiAwareness HighDpiScaling::dpiAwareness()
{
    // Under X11 the server never virtualises coordinates per monitor: the pointer
    // position and window geometry that xcb reports are device pixels on every
    // monitor. That is what a per-monitor-aware process sees, so callers must not
    // rescale positions (they would for SystemDpiAware).
    return PerMonitorDpiAware;
}
