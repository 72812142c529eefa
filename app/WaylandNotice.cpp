/*
 * Detects a Wayland session from the environment and shows a one-time notice, remembered in the
 * user settings. The log line comes before the settings check, so it does not depend on whether
 * the notice was shown.
 */
#include "app/WaylandNotice.h"

#include "config/AppConfig.h"
#include "ui/kit/UIMessageBox.h"

namespace {

const char kShownKey[] = "App/waylandNoticeShown";

} // namespace

bool WaylandNotice::isWaylandSession(const QProcessEnvironment &env)
{
    // Either sign is enough, so a session whose type is unset still counts if it names a display.
    return env.value(QStringLiteral("XDG_SESSION_TYPE")).compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0
           || !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

bool WaylandNotice::showOnce(QWidget *parent, const QProcessEnvironment &env)
{
    if (!isWaylandSession(env))
        return false;
    qInfo("[Session] type=wayland capture through the desktop's ScreenCast portal");
    AppConfig *settings = AppConfig::instance();
    if (settings->value(QLatin1String(kShownKey), false).toBool())
        return false;
    // Stored and synced before the box appears, so ending the process while it is open does not
    // bring it back.
    settings->setValue(QLatin1String(kShownKey), true);
    settings->sync();

    auto *box = new UIMessageBox(parent,
                                 {QStringLiteral("Wayland 下的屏幕和窗口由桌面选择"),
                                  QStringLiteral("添加屏幕或窗口时，请在桌面弹出的共享窗口中选择要采集的内容")},
                                 QStringLiteral("知道了"), QString());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show(); // not modal: the studio goes on starting behind it
    return true;
}
