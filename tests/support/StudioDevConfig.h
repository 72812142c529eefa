#pragma once

#include "config/DevConfig.h"
#include "platform/utility/Util.h"

#include "TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace testsupport {

// Writes the developer settings scripts/studio writes: every service at the stand-in
// and the RTMP ingest, plus the given [App] lines (shortened pauses and the like).
inline void writeStudioDevConfig(const QByteArray &extraAppLines = QByteArray())
{
    Util::initPaths(QStringLiteral("ZyOrvenna"));
    QFile in(sourceDir() + QStringLiteral("/tests/peers/studio-devconfig.ini"));
    if (!in.open(QIODevice::ReadOnly))
        return;
    QByteArray text = in.readAll();
    text.replace("@STANDIN@", standinUrl().toUtf8());
    text.replace("@RTMP@", rtmpUrl().toUtf8());
    text.replace("[App]\n", "[App]\n" + extraAppLines);
    QDir().mkpath(QFileInfo(DevConfig::filePath()).path());
    QFile out(DevConfig::filePath());
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(text);
    out.close();
    DevConfig::instance()->sync();
}

} // namespace testsupport
