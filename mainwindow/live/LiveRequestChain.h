#pragma once

#include "account/ServerApi.h"
#include "mainwindow/live/LiveChainStatus.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QJsonObject;
class QWidget;
class StudioState;

// The service's side of opening and closing a show: the scheduled show offered
// first, the open request of the stream mode, then the close with the figures of
// the show's summary. What the streamer is asked opens over the window; what the
// chain has to tell, it tells by its signals.
class LiveRequestChain : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(LiveRequestChainStatus)>;

    // The show as the streamer set it up in the window.
    struct Draft
    {
        QString title;
        bool titleModified = false;
        QString cover;
        bool portrait = false;
        int pullBitrate = 0; // the external pull's bitrate field
        QString pullUrl;
    };
    struct Hooks
    {
        std::function<ServerApi::AuthParam()> auth;
        std::function<QWidget *()> dialogParent;
        std::function<Draft()> draft;
    };

    LiveRequestChain(Hooks hooks, StudioState *state, QObject *parent = nullptr);

    // Opens a show (the window's own checks passed) or closes the running one.
    void open(const Callback &callback);
    // withSummary false: a show that never went on air (its push never started) ends
    // without the end-of-live summary and its figures are not asked for.
    void close(const Callback &callback, bool withSummary = true);
    // Every attempt to open and every close starts a new show: a summary that arrives
    // for an older one is not shown.
    void beginShow() { ++m_sequence; }

signals:
    void notice(const QString &message);
    // The show opened as the scheduled one: the window takes its title and cover.
    void scheduledShowLinked();
    void opened();
    // The service refused the title and the streamer chose the default one.
    void titleRefused();
    // The service closed the show; the summary follows when its figures arrive.
    void showClosed();
    void summaryReady(const QString &sumPayFee, qint64 duration, qint64 hot, qint64 likes, qint64 coin);

private:
    void onScheduleListReply(const Callback &callback);
    void onOpenLiveShowReply(const std::shared_ptr<ServerApi::BaseResponse> &reply, qint64 linkedId,
                             bool rnModified, const Callback &callback);
    QJsonObject buildLaunchPingback(bool linked, bool rnModified);
    void onCloseLiveShowReply(const std::shared_ptr<ServerApi::BaseResponse> &reply, const QString &streamName,
                              bool withSummary, const Callback &callback);

    Hooks m_hooks;
    StudioState *m_state = nullptr; // the program's
    quint64 m_sequence = 0;
};
