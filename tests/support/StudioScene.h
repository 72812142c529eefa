#pragma once

#include "scene/SceneConfig.h"
#include "quillon/BuildInfo.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QString>

namespace testsupport {

// The studio as a streamer would have left it for a live: input, a source as the scene
// file stores it, is the only source of the one landscape scene in SceneConfig.json
// (the portrait set holds one empty scene).
inline void writeOneSourceScene(const QJsonObject &input)
{
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    auto sceneSet = [&now](const QJsonArray &inputs) {
        return QJsonObject{{"1", QJsonObject{{"name", QStringLiteral("场景1")}, {"inputs", inputs}, {"time", now}}},
                           {"current", 1}};
    };
    const QJsonObject root{{"portrait", false},
                           {"version", BuildInfo::kVersion},
                           {"scenes0", sceneSet(QJsonArray{input})},
                           {"scenes1", sceneSet(QJsonArray())}};
    QDir().mkpath(QFileInfo(SceneConfig::filePath()).path());
    QFile file(SceneConfig::filePath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(root).toJson());
}

// A 1280x720 gradient picture at picturePath as the scene's one source
inline void writePictureScene(const QString &picturePath, QColor from, QColor to)
{
    QImage picture(1280, 720, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 1280, 720);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(picture.rect(), gradient);
    painter.end();
    picture.save(picturePath);

    writeOneSourceScene(QJsonObject{{"type", 0},
                                    {"prototype", "Pictora"},
                                    {"name", QFileInfo(picturePath).fileName()},
                                    {"visible", true},
                                    {"locked", false},
                                    {"position", QJsonArray{640, 360, 0}},
                                    {"scale", QJsonArray{1, 1, 1}},
                                    {"rotation", 0},
                                    {"path", picturePath}});
}

// A steady 440 Hz tone as the default microphone of the test's sound server: a source
// remapped from a sink that the tone plays into for the test's life (not every server
// has module-sine-source; the player ends with the server).
inline void useSineMicrophone()
{
    QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                                QStringLiteral("sink_name=quillon_sine_feed"),
                                                QStringLiteral("rate=44100")});
    QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                                QStringLiteral("source_name=quillon_sine"),
                                                QStringLiteral("master=quillon_sine_feed.monitor")});
    QProcess::startDetached(QStringLiteral("sh"), {QStringLiteral("-c"),
        QStringLiteral("sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth 36000 sine 440 vol 0.5"
                       " | pacat --device=quillon_sine_feed --rate=44100 --channels=2 --format=s16le")});
    QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("quillon_sine")});
}

} // namespace testsupport
