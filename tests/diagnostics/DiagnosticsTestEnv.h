#pragma once

#include "config/DevConfig.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/Util.h"

#include "StudioDevConfig.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// The developer settings scripts/studio writes, every service at the stand-in, plus
// the given [App] lines (shortened pauses).
inline void writeDevConfig(const QByteArray &extraAppLines = QByteArray())
{
    testsupport::writeStudioDevConfig(extraAppLines);
}

// Uploads the stand-in's diagnostics sink has taken, oldest first.
inline QJsonArray receivedUploads()
{
    bool done = false;
    QString body;
    auto *client = new HttpClient(testsupport::standinUrl() + QStringLiteral("/__control/shared"));
    client->get([&](HttpClient::Error, int, const QString &reply) {
        body = reply;
        done = true;
        delete client; // safe inside its own completion
    });
    testsupport::waitFor([&] { return done; });
    if (!done)
        delete client; // ends the request; nothing of it runs any more
    return QJsonDocument::fromJson(body.toUtf8()).object().value(QStringLiteral("diagnostics_uploads")).toArray();
}

// Runs diagtool with the test's own environment; its JSON result.
inline QJsonObject runDiagtool(const QStringList &args, int timeoutMs = 60000)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::SeparateChannels);
    tool.start(testsupport::env("QUILLON_BINARY_DIR") + QStringLiteral("/bin/diagtool"), args);
    if (!tool.waitForFinished(timeoutMs))
        return QJsonObject();
    const QList<QByteArray> lines = tool.readAllStandardOutput().trimmed().split('\n');
    return QJsonDocument::fromJson(lines.value(lines.size() - 1)).object();
}

// "name" lines of `unzip -Z1`, after `unzip -t` found the archive sound; empty otherwise.
inline QStringList soundZipEntries(const QString &path)
{
    QProcess test;
    test.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), path});
    if (!test.waitForFinished(30000) || test.exitStatus() != QProcess::NormalExit || test.exitCode() != 0)
        return {};
    QProcess list;
    list.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), path});
    list.waitForFinished(30000);
    return QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}
