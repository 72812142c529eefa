/*
 * Carries notices from whichever thread raises them to the GUI thread: postError and
 * postStartFailure queue an event on the single bridge, and customEvent, run by that thread's
 * event loop, re-emits it as a signal.
 */
#include "core/NotifyBridge.h"

#include <QCoreApplication>
#include <QThread>

NotifyBridge::NotifyBridge()
{
    // With no application object yet, the bridge stays on the thread that first called instance().
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
}

NotifyBridge &NotifyBridge::instance()
{
    static NotifyBridge bridge;
    return bridge;
}

void NotifyBridge::postError(NoticeLevel level, NoticeCode code, const char *message)
{
    QCoreApplication::postEvent(&instance(), new AvErrorEvent(level, code, message),
                                Qt::NormalEventPriority);
}

void NotifyBridge::postStartFailure(const char *message, int reason)
{
    auto *ev = new AvErrorEvent(NoticeLevel::Fatal, NoticeCode::StartFailed, message);
    ev->reason = reason;
    QCoreApplication::postEvent(&instance(), ev, Qt::NormalEventPriority);
}

void NotifyBridge::customEvent(QEvent *event)
{
    if (int(event->type()) != AvErrorEvent::kType)
        return;
    const auto *ev = static_cast<const AvErrorEvent *>(event);
    // A null message becomes empty text.
    const QString text = QString::fromUtf8(ev->message ? ev->message : "");
    emit msgOccurred(AvErrorEvent(*ev), text);
}
