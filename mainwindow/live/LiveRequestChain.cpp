/*
 * Runs the requests that open and close a show, each step started by the reply to the one before.
 * Opening asks for the schedule list, lets the streamer choose when a scheduled show exists, sends
 * the open request for the stream mode and reports the outcome by callback and signals. Closing
 * sends the close request, copies the show's figures and then asks for the amount received, which
 * completes the summary. The room's schedule and figures are read from LiveInfoManager, and
 * m_sequence ties a late summary to its show.
 */
#include "mainwindow/live/LiveRequestChain.h"

#include "account/LiveInfoManager.h"
#include "config/AppConfig.h"
#include "diagnostics/Pingback.h"
#include "mainwindow/StudioContext.h"
#include "ui/dialogs/LiveFlowPrompts.h"
#include "ui/dialogs/UIOrderedLiveTip.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPointer>
#include <QSize>

namespace {

constexpr int kCloseLiveTimeoutMs = 10000;
constexpr int kStatusOk = 200;

} // namespace

LiveRequestChain::LiveRequestChain(Hooks hooks, StudioState *state, QObject *parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_state(state)
{
}

void LiveRequestChain::open(const Callback &callback)
{
    QPointer<LiveRequestChain> self(this);
    // The reply is not looked at: after a failed list request the chain goes on as well, and
    // onScheduleListReply decides by the room's scheduleId alone.
    ServerApi::LiveApi::GetScheduleLiveList(ServerApi::ScheduleType::Video, m_hooks.auth(),
                                            [self, callback](const std::shared_ptr<ServerApi::BaseResponse> &) {
                                                if (self)
                                                    self->onScheduleListReply(callback);
                                            });
}

void LiveRequestChain::close(const Callback &callback, bool withSummary)
{
    QPointer<LiveRequestChain> self(this);
    // Copied now because the amount is asked for by this name after the close, when the shared
    // room data may already describe something else.
    const QString streamName = LiveInfoManager::GetInstance().streamName;
    ServerApi::LiveApi::CloseLiveShow(
        streamName, m_hooks.auth(),
        [self, streamName, withSummary, callback](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
            if (self)
                self->onCloseLiveShowReply(reply, streamName, withSummary, callback);
        },
        kCloseLiveTimeoutMs);
}

void LiveRequestChain::onScheduleListReply(const Callback &callback)
{
    // Holds the callback by reference, so it may only be used before this method returns; the open
    // request's lambda below takes a copy instead.
    auto answer = [&callback](LiveRequestChainStatus status) {
        if (callback)
            callback(status);
    };
    LiveInfoManager &room = LiveInfoManager::GetInstance();
    qint64 linkedId = 0;
    if (room.scheduleId != 0) {
        UIOrderedLiveTip tip(m_hooks.dialogParent(), room.title, room.planTime);
        const int result = tip.exec();
        // 1 takes the scheduled show, 0 means going live without it and needs a second
        // confirmation, and any other result ends the attempt as failed.
        if (result == 1) {
            linkedId = room.scheduleId;
        } else if (result == 0) {
            if (confirmNormalLiveDespiteSchedule(m_hooks.dialogParent()) == 0) {
                answer(LiveChainFailed);
                return;
            }
        } else {
            answer(LiveChainFailed);
            return;
        }
    }

    // Read after the prompts have closed, so the request carries the window's fields as they stand
    // at that moment.
    const Draft draft = m_hooks.draft();
    const StreamMode streamMode = AppConfig::streamMode();
    const ThirdPartyMode thirdMode = AppConfig::thirdPartyStreamMode();
    ServerApi::LiveShowModel model;
    model.portrait = draft.portrait;
    // An external push matches neither branch and leaves the model's bitrate at its default.
    if (streamMode == StreamModeNormal)
        model.bitrate = AppConfig::bitrate();
    else if (streamMode == StreamModeExternal && thirdMode == ThirdPartyPull)
        model.bitrate = draft.pullBitrate;
    // A linked show goes out with the schedule's title and cover, and its title counts as
    // unmodified whatever the streamer typed. Only the portrait flag and the bitrate still follow
    // the window and the settings.
    if (linkedId != 0) {
        model.rnModified = false;
        model.roomName = room.title;
        model.cover = room.scheduleCover;
        model.scheduleId = linkedId;
    } else {
        model.rnModified = draft.titleModified;
        model.roomName = draft.title;
        model.cover = draft.cover;
        model.scheduleId = 0;
    }

    QPointer<LiveRequestChain> self(this);
    // Kept for the reply: the launch pingback reports them, and the model is gone by then.
    const bool rnModified = model.rnModified;
    auto done = [self, linkedId, rnModified, callback](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
        if (self)
            self->onOpenLiveShowReply(reply, linkedId, rnModified, callback);
    };
    const ServerApi::AuthParam auth = m_hooks.auth();
    // Only the normal mode is tested by name; every other mode is decided by the third-party mode,
    // with the external push as the remaining case.
    if (streamMode == StreamModeNormal)
        ServerApi::LiveApi::OpenLiveShow(model, auth, done);
    else if (thirdMode == ThirdPartyPull)
        ServerApi::LiveApi::OpenThirdPullLive(model, draft.pullUrl, auth, done);
    else
        ServerApi::LiveApi::OpenThirdPushLive(model, room.sn, auth, done);
}

// Answers the callback once on each path, so the caller can rely on it to leave its waiting state.
// A scheduled show is recognised by a linkedId other than 0.
void LiveRequestChain::onOpenLiveShowReply(const std::shared_ptr<ServerApi::BaseResponse> &reply, qint64 linkedId,
                                           bool rnModified, const Callback &callback)
{
    auto answer = [&callback](LiveRequestChainStatus status) {
        if (callback)
            callback(status);
    };
    if (!reply) {
        answer(LiveChainFailed);
        return;
    }
    switch (reply->status) {
    case kStatusOk:
        // Goes out before the pingback is built: buildLaunchPingback reads the draft again, and a
        // window connected directly has taken over the scheduled cover by then.
        if (linkedId != 0)
            emit scheduledShowLinked();
        if (Pingback *pingback = Pingback::instance())
            pingback->send(QStringLiteral("live_launch_success"), 1, buildLaunchPingback(linkedId != 0, rnModified));
        emit opened();
        answer(LiveChainSuccess);
        return;
    case 101:
        emit notice(QStringLiteral("请前往手机端MiravoAPP完成直播实名认证"));
        answer(LiveChainFailed);
        return;
    case 111:
        if (confirmRestoreDefaultTitle(m_hooks.dialogParent()) == 1) {
            qInfo("title denied try restore title and restart live");
            // Emitted before the retry is answered, so that the default title can be in place when
            // the caller opens again. The chain does not restart itself; a new open() reads a new
            // draft.
            emit titleRefused();
            answer(LiveChainRetry);
        } else {
            answer(LiveChainFailed);
        }
        return;
    default:
        emit notice(reply->message);
        answer(LiveChainFailed);
        return;
    }
}

QJsonObject LiveRequestChain::buildLaunchPingback(bool linked, bool rnModified)
{
    const LiveInfoManager &room = LiveInfoManager::GetInstance();
    const QSize size = AppConfig::instance()->value(QStringLiteral("Video/frameSize"), QSize(1920, 1080)).toSize();
    QString resolution = QStringLiteral("1080p");
    // Both orientations count, and a size that matches neither pair is reported as 1080p: 720x1280
    // gives 720p, while 1600x900 gives 1080p.
    if (size == QSize(1280, 720) || size == QSize(720, 1280))
        resolution = QStringLiteral("720p");
    else if (size == QSize(960, 540) || size == QSize(540, 960))
        resolution = QStringLiteral("540p");
    const Draft draft = m_hooks.draft();
    const bool portrait = draft.portrait;
    QJsonObject memo;
    // The flags do not all point the same way: liveCover is 1 when the draft has no cover, and
    // switch is 0 for a portrait show.
    memo.insert(QStringLiteral("liveName"), linked || rnModified ? QStringLiteral("1") : QStringLiteral("0"));
    memo.insert(QStringLiteral("liveCover"), draft.cover.isEmpty() ? QStringLiteral("1") : QStringLiteral("0"));
    memo.insert(QStringLiteral("type"), linked ? QStringLiteral("1") : QStringLiteral("0"));
    memo.insert(QStringLiteral("switch"), portrait ? QStringLiteral("0") : QStringLiteral("1"));
    memo.insert(QStringLiteral("streamName"), room.streamName);
    memo.insert(QStringLiteral("userId"), room.roomId);
    memo.insert(QStringLiteral("resolution"), resolution);
    memo.insert(QStringLiteral("bitrate"), QString::number(AppConfig::bitrate()));
    memo.insert(QStringLiteral("framerate"), QString::number(AppConfig::fps()));
    return memo;
}

void LiveRequestChain::onCloseLiveShowReply(const std::shared_ptr<ServerApi::BaseResponse> &reply,
                                            const QString &streamName, bool withSummary, const Callback &callback)
{
    // During shutdown any reply, even a missing or failed one, ends the program here; the callback
    // is not called and no summary is asked for.
    if (m_state && m_state->exiting()) {
        QCoreApplication::quit();
        return;
    }
    if (!reply || reply->status != kStatusOk) {
        if (callback)
            callback(LiveChainFailed);
        return;
    }
    const LiveInfoManager &room = LiveInfoManager::GetInstance();
    // Copied before showClosed and the callback run, since their receivers may change the room's
    // data, and the summary is sent only after another request.
    const qint64 duration = room.duration;
    const qint64 hot = room.hot;
    const qint64 likes = room.like;
    const qint64 coin = room.coin;
    // Raised before the number is captured below. If a close raises it from 4 to 5, its amount
    // request carries 5; a beginShow() in the meantime makes it 6, and the late amount is dropped.
    ++m_sequence;
    emit showClosed();
    if (callback)
        callback(LiveChainSuccess);
    ServerApi::LiveApi::GetLiveStartConfig(m_hooks.auth());
    if (!withSummary) {
        qInfo("[LiveClose] the push never started: no summary");
        return;
    }
    QPointer<LiveRequestChain> self(this);
    const quint64 sequence = m_sequence;
    ServerApi::PaymentApi::StreamReceiveAmount(
        streamName, [self, sequence, duration, hot, likes, coin](const ServerApi::StreamReceiveAmountResponse &amount) {
            // A summary of an older show, or one arriving while the program shuts down, is dropped.
            if (!self || !self->m_state || self->m_state->exiting() || sequence != self->m_sequence ||
                amount.status != kStatusOk)
                return;
            emit self->summaryReady(amount.sumPayFee, duration, hot, likes, coin);
        });
}
