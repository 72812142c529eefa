#pragma once

#include "core/AvErrorEvent.h"

#include <QObject>
#include <QString>

// The one receiver of the core's notifications. Lives on the GUI thread and turns
// every posted AvErrorEvent into msgOccurred there.
class NotifyBridge : public QObject
{
    Q_OBJECT
public:
    // First call after the application object exists.
    static NotifyBridge &instance();
    // Any thread; Qt deletes the event after delivery.
    static void postError(NoticeLevel level, NoticeCode code, const char *message);
    // As postError, with the reason a push could not start (AvErrorEvent::Reason).
    static void postStartFailure(const char *message, int reason);

signals:
    void msgOccurred(AvErrorEvent ev, const QString &msg);

protected:
    void customEvent(QEvent *event) override;

private:
    NotifyBridge();
};
