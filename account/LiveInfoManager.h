#pragma once

#include "core/Singleton.h"

#include <QJsonDocument>
#include <QObject>
#include <QString>

namespace ServerApi {
struct OpenLiveShowResponse;
}

// What the program knows of the signed-in streamer's live room. The live-service
// reply handlers write it before their callers' completions run; GUI thread only.
class LiveInfoManager : public QObject, public Singleton<LiveInfoManager>
{
    Q_OBJECT
public:
    void parseLiveStartConfig(const QString &body);
    void parseLiveStartConfig(const QJsonDocument &doc);
    void parseThirdConfig(const QString &body);
    void parseThirdConfig(const QJsonDocument &doc);
    void setThirdPartyPlayUrl(const QString &url);
    void setLiveInfo(const ServerApi::OpenLiveShowResponse &reply);

    // start configuration
    QString wsUrl;
    QString wsST;
    QString defaultCover;
    bool speedTest = false;
    bool heartbeatEnabled = true;
    // the open show
    QString wsPc;
    QString chatToken;
    QString roomId;
    QString chatIp;
    QString pushUrl;
    int streamPlan = -1;
    QString streamName;
    // external stream
    QString sn;
    QString thirdPartyPlayUrl;
    int push = 0;
    int direction = 0;
    bool live = false;
    // figures of the last show
    qint64 duration = 0;
    qint64 hot = 0;
    qint64 like = 0;
    qint64 coin = 0;
    // the nearest scheduled show
    int assign = 0;
    qint64 scheduleId = 0;
    QString title;
    QString scheduleCover;
    QString intro;
    QString planTime;

signals:
    void configReady();
    void thirdConfigReady(int pushStream, int pullStream);
    // 64-bit figures: a heat above the int range must not wrap to a negative label
    void onHotOrLikeChange(qint64 hot, qint64 like);
    void thirdPartyPlayUrlChanged(QString url);

private:
    friend class Singleton<LiveInfoManager>;
    LiveInfoManager() = default;
    ~LiveInfoManager() override = default;
};
