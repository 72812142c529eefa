#include "app/WaylandNotice.h"

#include "config/AppConfig.h"
#include "ui/kit/UIMessageBox.h"

namespace {

const char kShownKey[] = "App/waylandNoticeShown";

} // namespace

bool WaylandNotice::isWaylandSession(const QProcessEnvironment &env)
{
    return env.value(QStringLiteral("XDG_SESSION_TYPE")).compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0
           || !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

bool WaylandNotice::showOnce(QWidget *parent, const QProcessEnvironment &env)
{
    if (!isWaylandSession(env))
        return false;
    qInfo("[Session] type=wayland capture sees X11 windows only; log in with GNOME on Xorg for full capture");
    AppConfig *settings = AppConfig::instance();
    if (settings->value(QLatin1String(kShownKey), false).toBool())
        return false;
    settings->setValue(QLatin1String(kShownKey), true);
    settings->sync();

    auto *box = new UIMessageBox(parent,
                                 {QStringLiteral("Wayland 下只能采集 X11 程序的窗口"),
                                  QStringLiteral("请注销后选择 GNOME on Xorg 登录")},
                                 QStringLiteral("知道了"), QString());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show(); // not modal: the studio goes on starting behind it
    return true;
}
