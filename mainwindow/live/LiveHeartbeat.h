#pragma once

#include "account/ServerApi.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

// The live show's heartbeat: one beat every "App/liveHeartbeatMs" while the show is
// live, and what the service answers: a renewed push address handed on, the show
// ended by the service or by another device told to the owner of the show.
class LiveHeartbeat : public QObject
{
    Q_OBJECT
public:
    using AuthSource = std::function<ServerApi::AuthParam()>;
    // True while a show is live and not being closed: answers to a show that is gone
    // are dropped.
    using LiveCheck = std::function<bool()>;

    LiveHeartbeat(AuthSource auth, LiveCheck live, QObject *parent = nullptr);

    // Beats for the live room's current show, or stops and forgets it. Nothing
    // happens when the room asks for no heartbeat.
    void setEnabled(bool on);
    // The timer alone, around a close that may fail: the show stays the same.
    void pause();
    void resume();
    bool isBeating() const;

signals:
    // The show has to end: the service ended it, another device went live in this
    // room (otherDevice) or its push cannot go on.
    void closeRequested(bool otherDevice);
    void pushUrlRenewed(const QString &url);

private:
    void onTick();
    void onReply(const std::shared_ptr<ServerApi::BaseResponse> &reply);
    void onNewPushUrlReply(const std::shared_ptr<ServerApi::BaseResponse> &reply);

    AuthSource m_auth;
    LiveCheck m_live;
    QTimer *m_timer = nullptr; // child of this, made at the first show
    // What the beat and the push-address renewal send; -1: the heartbeat is off.
    QString m_streamName;
    int m_streamPlan = -1;
};
