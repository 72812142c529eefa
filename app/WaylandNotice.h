#pragma once

#include <QProcessEnvironment>

class QWidget;

// On a Wayland session monitors and windows are chosen in the desktop's own sharing
// dialog (its ScreenCast portal), not from the studio's lists: the streamer is told so
// once; the log says it at every start.
namespace WaylandNotice {

// XDG_SESSION_TYPE "wayland", or a Wayland display named
bool isWaylandSession(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// On a Wayland session: logs it, and shows the notice over parent unless the user
// settings say it was shown before (App/waylandNoticeShown). True when it was shown.
bool showOnce(QWidget *parent, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

} // namespace WaylandNotice
