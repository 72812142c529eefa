#pragma once

#include "core/updater/Parser.h"

namespace updater {

// The JSON manifest: {"data": {"version", "downloadUrl", "upgradeTip",
// "upgradeType", "channelId"}}. A key of another type reads as empty (or 0).
class JsonParser : public Parser
{
public:
    void parse(const QByteArray &data) override;
    QString value(const QString &key) override;

    // A manifest text fit for a log line: one line, shortened, addresses redacted.
    static QString forLog(const QByteArray &data);

private:
    const QString versionKey = QStringLiteral("version");
    const QString downloadUrlKey = QStringLiteral("downloadUrl");
    const QString upgradeTipKey = QStringLiteral("upgradeTip");
    const QString upgradeTypeKey = QStringLiteral("upgradeType");
    const QString channelIdKey = QStringLiteral("channelId");

    QString version;
    QString downloadUrl;
    QString upgradeTip;
    qint32 upgradeType = 0;
    qint64 channelId = 0;
};

} // namespace updater
