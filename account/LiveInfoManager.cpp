/*
 * Copies service replies into the public fields of the live-room object and tells listeners by
 * signal. The QString overloads parse on the spot and hand over to the QJsonDocument ones. The
 * start configuration is merged, so an absent key keeps its field and a reply without data emits
 * nothing, while the third-party one is announced whatever the reply was.
 */
#include "account/LiveInfoManager.h"

#include "account/JsonReads.h"
#include "account/ServerApi.h"

#include "platform/utility/Util.h"

#include <QJsonDocument>
#include <QJsonObject>

void LiveInfoManager::parseLiveStartConfig(const QString &body)
{
    parseLiveStartConfig(QJsonDocument::fromJson(body.toUtf8()));
}

void LiveInfoManager::parseLiveStartConfig(const QJsonDocument &doc)
{
    if (!doc.isObject()) {
        qCritical("Invalid LiveStartConfig Resp");
        return;
    }
    const QJsonObject root = doc.object();
    QJsonObject data;
    if (!JsonReads::object(root, "data", data)) {
        qCritical("no data field! status:%d", JsonReads::wholeAlways(root, "status"));
        return;
    }
    JsonReads::text(data, "wsUrl", wsUrl);
    JsonReads::text(data, "wsST", wsST);
    const QJsonValue speed = data.value(QLatin1String("speedTest"));
    // Truncated first because toIntChecked turns a fraction into 0: 1.7 becomes 1 and gives true,
    // 0.5 becomes 0 and gives false.
    if (speed.isDouble())
        speedTest = JsonReads::toIntChecked(QJsonValue(std::trunc(speed.toDouble()))) != 0;
    const QJsonValue hb = data.value(QLatin1String("hb"));
    // The sense is inverted: hb 0 switches the heartbeat on, 1 switches it off.
    if (!hb.isNull() && !hb.isUndefined())
        heartbeatEnabled = JsonReads::toIntChecked(hb) == 0;
    JsonReads::text(data, "cover", defaultCover);
    emit configReady();
}

void LiveInfoManager::parseThirdConfig(const QString &body)
{
    parseThirdConfig(QJsonDocument::fromJson(body.toUtf8()));
}

void LiveInfoManager::parseThirdConfig(const QJsonDocument &doc)
{
    // These zeros are what listeners get for an unreadable body, a status other than 200 or
    // missing data.
    int pushStream = 0;
    int pullStream = 0;
    if (doc.isObject()) {
        const QJsonObject root = doc.object();
        int status = 0;
        JsonReads::whole(root, "status", status);
        QJsonObject data;
        if (status == 200 && JsonReads::object(root, "data", data)) {
            JsonReads::whole(data, "pushStream", pushStream);
            JsonReads::whole(data, "pullStream", pullStream);
        }
    }
    emit thirdConfigReady(pushStream, pullStream);
}

void LiveInfoManager::setThirdPartyPlayUrl(const QString &url)
{
    const QString trimmed = url.trimmed();
    // Compared after trimming, so the same address with a stray space emits no change.
    if (trimmed == thirdPartyPlayUrl)
        return;
    thirdPartyPlayUrl = trimmed;
    emit thirdPartyPlayUrlChanged(thirdPartyPlayUrl);
}

void LiveInfoManager::setLiveInfo(const ServerApi::OpenLiveShowResponse &reply)
{
    wsPc = reply.wsPc;
    chatToken = reply.token;
    roomId = reply.roomId;
    chatIp = reply.ip;
    pushUrl = reply.pushUrl;
    streamPlan = reply.streamPlan;
    streamName = reply.streamName;
    duration = 0;
    hot = 0;
    like = 0;
    coin = 0;
    // The stream name is the key of the push: only its fingerprint goes to the log.
    if (!streamName.isEmpty())
        qCritical("Live StreamName:%s", qUtf8Printable(Util::logSecretFingerprint(streamName)));
}
