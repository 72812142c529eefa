// Changing the output resolution in the live settings: the scenes laid out for 1080p
// are scaled to the new canvas, so the picture the streamer broadcasts is the same
// picture, only smaller, and the scaled layout is what the scene file keeps.
#include "StudioHarness.h"
#include "TestSupport.h"

#include "app/Application.h"
#include "config/AppConfig.h"
#include "mainwindow/UIMainWindow.h"
#include "platform/graphics/RenderThread.h"
#include "scene/SceneConfig.h"
#include "scene/UILiveSettings.h"
#include "quillon/BuildInfo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <gtest/gtest.h>

using testsupport::scratchDir;
using testsupport::waitFor;

namespace {

// What a 1080p monitor source shows, with a marker in each corner: the whole
// source is seen when all four markers are in the corners of the frame.
const QColor kCorners[4] = {QColor(230, 30, 30), QColor(30, 200, 60), QColor(40, 70, 230), QColor(230, 210, 30)};

QString monitorPicture() { return QDir(scratchDir()).filePath(QStringLiteral("monitor.png")); }

QJsonObject source(const QString &name)
{
    return QJsonObject{{"type", 0},           {"prototype", "Pictora"}, {"name", name},
                       {"visible", true},     {"locked", false},        {"position", QJsonArray{960, 540, 0}},
                       {"scale", QJsonArray{1, 1, 1}}, {"rotation", 0}, {"path", monitorPicture()}};
}

const bool prepared = testsupport::prepareStudio([] {
    QImage picture(1920, 1080, QImage::Format_RGB32);
    picture.fill(QColor(128, 128, 128));
    QPainter painter(&picture);
    const QRect corner(0, 0, 160, 160);
    painter.fillRect(corner, kCorners[0]);
    painter.fillRect(corner.translated(1760, 0), kCorners[1]);
    painter.fillRect(corner.translated(1760, 920), kCorners[2]);
    painter.fillRect(corner.translated(0, 920), kCorners[3]);
    painter.end();
    picture.save(monitorPicture());

    AppConfig *config = AppConfig::instance();
    config->setValue(QStringLiteral("Video/frameSize"), QSize(1920, 1080));
    config->sync();

    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // Scene 1 is shown; scene 2 was laid out before scenes kept their size.
    const QJsonObject landscape{
        {"1", QJsonObject{{"name", QStringLiteral("场景1")}, {"inputs", QJsonArray{source("monitor")}},
                          {"time", now}, {"size", QJsonArray{1920, 1080}}}},
        {"2", QJsonObject{{"name", QStringLiteral("场景2")}, {"inputs", QJsonArray{source("monitor2")}},
                          {"time", now}}},
        {"current", 1}};
    const QJsonObject root{{"portrait", false}, {"version", BuildInfo::kVersion}, {"scenes0", landscape},
                           {"scenes1", QJsonObject{{"1", QJsonObject{{"name", QStringLiteral("场景1")},
                                                                     {"inputs", QJsonArray()}, {"time", now}}},
                                                   {"current", 1}}}};
    QDir().mkpath(QFileInfo(SceneConfig::filePath()).path());
    QFile file(SceneConfig::filePath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(root).toJson());
});

// The composed picture as it goes to the stream.
QImage liveFrame()
{
    const QString path = QDir(scratchDir()).filePath(QStringLiteral("frame.png"));
    QFile::remove(path);
    int done = 0;
    testsupport::studio()->renderThread()->saveLiveTexture(path, [&](bool ok) { done = ok ? 1 : -1; });
    waitFor([&] { return done != 0; }, 5000);
    return done == 1 ? QImage(path) : QImage();
}

bool near(QRgb p, const QColor &c)
{
    return std::abs(qRed(p) - c.red()) < 40 && std::abs(qGreen(p) - c.green()) < 40
        && std::abs(qBlue(p) - c.blue()) < 40;
}

// Every corner of the frame shows its marker.
bool wholeSourceSeen(const QImage &frame)
{
    if (frame.isNull())
        return false;
    const int w = frame.width(), h = frame.height();
    const QPoint at[4] = {{20, 20}, {w - 21, 20}, {w - 21, h - 21}, {20, h - 21}};
    for (int i = 0; i < 4; ++i) {
        if (!near(frame.pixel(at[i]), kCorners[i]))
            return false;
    }
    return true;
}

QJsonObject storedScene(const QString &id)
{
    QFile file(SceneConfig::filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("scenes0").toObject().value(id).toObject();
}

} // namespace

TEST(SceneResize, A1080pSceneSwitchedTo720pStillShowsTheWholeSource)
{
    ASSERT_TRUE(prepared);
    testsupport::dismissStartupPrompts();
    QImage frame;
    ASSERT_TRUE(waitFor([&] { return wholeSourceSeen(frame = liveFrame()); }, 15000)) << "the 1080p scene";
    EXPECT_EQ(frame.size(), QSize(1920, 1080));

    VideoSetting setting;
    setting.frameSize = QSize(1280, 720);
    setting.bitrate = 2500;
    setting.fps = 30;
    testsupport::studioWindow()->onGetVideoSetting(setting);

    EXPECT_TRUE(waitFor([&] {
        frame = liveFrame();
        return frame.size() == QSize(1280, 720) && wholeSourceSeen(frame);
    }, 15000)) << "the 720p frame " << frame.width() << "x" << frame.height() << " crops the source";

    // Both scenes of the orientation keep the scaled layout, the one not shown too.
    for (const char *id : {"1", "2"}) {
        ASSERT_TRUE(waitFor([&] { return storedScene(id).value("size").toArray() == QJsonArray{1280, 720}; }, 5000))
            << "scene " << id;
        const QJsonObject input = storedScene(id).value("inputs").toArray().first().toObject();
        const QJsonArray position = input.value("position").toArray();
        const QJsonArray scale = input.value("scale").toArray();
        EXPECT_NEAR(position.at(0).toDouble(), 640, 0.5) << "scene " << id;
        EXPECT_NEAR(position.at(1).toDouble(), 360, 0.5) << "scene " << id;
        EXPECT_NEAR(scale.at(0).toDouble(), 2.0 / 3, 0.001) << "scene " << id;
        EXPECT_NEAR(scale.at(1).toDouble(), 2.0 / 3, 0.001) << "scene " << id;
    }
}
