/*
 * Keeps a live show's heartbeat going on a repeating timer and turns the service's answers into
 * signals for the owner. setEnabled copies the stream name and plan out of LiveInfoManager, each
 * tick sends them, and onReply sorts the status: carry on, ask for a close, or request a new push
 * address, whose answer goes to onNewPushUrlReply. The request callbacks hold a QPointer, so a
 * reply arriving after this object is destroyed does nothing.
 */
#include "mainwindow/live/LiveHeartbeat.h"

#include "account/LiveInfoManager.h"
#include "config/DevConfig.h"
#include "mainwindow/live/PushPipeline.h"
#include "platform/utility/Util.h"

#include <QPointer>
#include <QTimer>

namespace {

constexpr int kDefaultHeartbeatMs = 60000;
constexpr int kStatusOk = 200;

int heartbeatIntervalMs()
{
    // Zero, a negative number or text that toInt cannot read (it gives 0) falls back to 60000 ms;
    // a QTimer with interval 0 would fire on every pass of the event loop.
    const int ms = DevConfig::instance()->value(QStringLiteral("App/liveHeartbeatMs"), kDefaultHeartbeatMs).toInt();
    return ms > 0 ? ms : kDefaultHeartbeatMs;
}

} // namespace

LiveHeartbeat::LiveHeartbeat(AuthSource auth, LiveCheck live, QObject *parent)
    : QObject(parent), m_auth(std::move(auth)), m_live(std::move(live))
{
}

void LiveHeartbeat::setEnabled(bool on)
{
    const LiveInfoManager &room = LiveInfoManager::GetInstance();
    if (!room.heartbeatEnabled)
        return;
    if (!on) {
        m_streamName.clear();
        m_streamPlan = -1;
        if (m_timer)
            m_timer->stop();
        return;
    }
    m_streamName = room.streamName;
    m_streamPlan = room.streamPlan;
    if (m_streamName.isEmpty() || m_streamPlan < 0)
        return;
    if (!m_timer) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &LiveHeartbeat::onTick);
    }
    // The interval is read again for each show. The first beat goes out one full interval after
    // the start, not at once.
    m_timer->setInterval(heartbeatIntervalMs());
    m_timer->start();
}

void LiveHeartbeat::pause()
{
    if (m_timer)
        m_timer->stop();
}

void LiveHeartbeat::resume()
{
    if (m_timer)
        m_timer->start();
}

bool LiveHeartbeat::isBeating() const
{
    return m_timer && m_timer->isActive();
}

void LiveHeartbeat::onTick()
{
    QPointer<LiveHeartbeat> self(this);
    ServerApi::LiveApi::LiveShowHeartbeat(m_streamName, m_streamPlan, m_auth(),
                                          [self](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
                                              if (self)
                                                  self->onReply(reply);
                                          });
}

void LiveHeartbeat::onReply(const std::shared_ptr<ServerApi::BaseResponse> &reply)
{
    // A beat answered after the show ended speaks of a show that is gone.
    if (!m_live())
        return;
    // A missing reply counts as status 0 and, like 200, leaves the timer running: one lost beat
    // does not end the show, the next tick simply tries again.
    const int status = reply ? reply->status : 0;
    if (status == kStatusOk || status == 0)
        return;
    // Stopped before the status is handled, so that no further beat goes out while a close or a
    // renewal is under way.
    if (m_timer)
        m_timer->stop();
    switch (status) {
    case 103:
        qInfo("on hb:103 close live");
        emit closeRequested(true);
        return;
    case 105:
        qInfo("on hb:105 live over");
        emit closeRequested(false);
        return;
    // Here the show goes on and only its push address is replaced; the timer stays stopped until
    // the renewal has succeeded.
    case 104:
    case 106: {
        QPointer<LiveHeartbeat> self(this);
        ServerApi::LiveApi::RegetPushStreamUrl(m_streamName, m_auth(),
                                               [self](const std::shared_ptr<ServerApi::BaseResponse> &renewal) {
                                                   if (self)
                                                       self->onNewPushUrlReply(renewal);
                                               });
        return;
    }
    default:
        qInfo("on hb:other close live");
        emit closeRequested(false);
        return;
    }
}

void LiveHeartbeat::onNewPushUrlReply(const std::shared_ptr<ServerApi::BaseResponse> &reply)
{
    // Asked again because the show may have been closed while the renewal was on its way.
    if (!m_live())
        return;
    if (!reply) {
        qInfo("on hb:104 or 106 server response error close live");
        emit closeRequested(false);
        return;
    }
    if (reply->status != kStatusOk) {
        qInfo("on hb:104 or 106 server staus error close live");
        emit closeRequested(false);
        return;
    }
    qInfo("on hb:104 or 106 only close push and set new push url");
    const LiveInfoManager &room = LiveInfoManager::GetInstance();
    // The address comes from LiveInfoManager, not from the reply. PushPipeline::changeUrl does not
    // check what it is given, so the scheme is checked here.
    if (!PushPipeline::isPushAddress(room.pushUrl)) {
        qCritical("[LivePush] renewed push address refused endpoint=%s",
                  Util::redactEndpoint(room.pushUrl).toUtf8().constData());
        emit closeRequested(false);
        return;
    }
    emit pushUrlRenewed(room.pushUrl);
    m_streamName = room.streamName;
    m_streamPlan = room.streamPlan;
    if (m_timer)
        m_timer->start();
}
