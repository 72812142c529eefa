#pragma once

#include <QProcessEnvironment>

class QWidget;

// On a Wayland session the studio runs through XWayland, where capture of the root
// window sees only the X11 programs: Wayland windows come out black or missing.
// The streamer is told so, with what to do, once; the log says it at every start.
namespace WaylandNotice {

// XDG_SESSION_TYPE "wayland", or a Wayland display named
bool isWaylandSession(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// On a Wayland session: logs it, and shows the notice over parent unless the user
// settings say it was shown before (App/waylandNoticeShown). True when it was shown.
bool showOnce(QWidget *parent, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

} // namespace WaylandNotice
