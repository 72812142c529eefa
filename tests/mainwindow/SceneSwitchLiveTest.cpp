// Scene switches while live, read back from the ingest's recording: the viewers see
// the previous scene until the new one is whole, never a scene with sources missing.
#include "StudioDevConfig.h"
#include "StudioHarness.h"
#include "StudioLive.h"
#include "StudioScene.h"
#include "TestSupport.h"

#include "app/Application.h"
#include "config/AppConfig.h"
#include "mainwindow/UIMainWindow.h"
#include "platform/graphics/RenderThread.h"
#include "scene/SceneConfig.h"
#include "scene/UISceneList.h"
#include "scene/UISceneListItem.h"
#include "StudioWidgets.h"
#include "quillon/BuildInfo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// These ids are also the keys under "scenes0" in the scene file, and pickScene() finds tiles by
// them, so the two must agree.
constexpr int kRed = 1, kCamera = 2, kRedAgain = 3, kStuckCamera = 4;
// Used both to paint green.png and to classify the recorded pictures.
const QColor kGreen(30, 200, 60);

QString picturePath(const char *name) { return QDir(scratchDir()).filePath(QString::fromLatin1(name)); }
QString vcamPath() { return QDir(scratchDir()).filePath(QStringLiteral("switch-vcam.json")); }

// The position is the picture's centre: a 1280x720 picture at (640, 360) with scale 1 fills the
// canvas exactly.
QJsonObject pictureInput(const QString &path)
{
    return QJsonObject{{"type", 0},           {"prototype", "Pictora"}, {"name", QFileInfo(path).fileName()},
                       {"visible", true},     {"locked", false},        {"position", QJsonArray{640, 360, 0}},
                       {"scale", QJsonArray{1, 1, 1}}, {"rotation", 0}, {"path", path}};
}

void writePicture(const QString &path, const QColor &colour)
{
    QImage picture(1280, 720, QImage::Format_RGB32);
    picture.fill(colour);
    picture.save(path);
}

// Scene 1 a red picture; scene 2 a green picture with a camera over its right half
// that brings its first picture half a second after it starts; scene 3 the same red
// picture as scene 1 (the same source in both scenes); scene 4 a blue picture with a
// camera that brings no picture for a minute.
const bool prepared = prepareStudio([] {
    writeStudioDevConfig("pingbackUidWaitMs=200\n");
    AppConfig *config = AppConfig::instance();
    config->setValue(QStringLiteral("Video/frameSize"), QSize(1280, 720));
    config->setValue(QStringLiteral("Video/fps"), 30);
    config->setValue(QStringLiteral("Video/bitrate"), 2500);
    config->setValue(QStringLiteral("App/streamMode"), 0);
    config->setValue(QStringLiteral("App/showSwitchSceneTips"), false);
    config->sync();

    QSaveFile vcam(vcamPath());
    if (vcam.open(QIODevice::WriteOnly)) {
        const QJsonObject camera{{"name", "Slow Cam"}, {"formats", QJsonArray{"NV12"}},
                                 {"sizes", QJsonArray{QJsonArray{640, 720}}}, {"rates", QJsonArray{30}},
                                 {"firstFrameAfterMs", 500}};
        // The copy differs only in name and delay. 60000 ms is far longer than the test stays on
        // scene 4, so no picture arrives during the show.
        QJsonObject stuck = camera;
        stuck.insert("name", "Stuck Cam");
        stuck.insert("firstFrameAfterMs", 60000);
        vcam.write(QJsonDocument(QJsonObject{{"devices", QJsonArray{camera, stuck}}}).toJson());
        vcam.commit();
    }
    qputenv("QUILLON_VCAM", vcamPath().toLocal8Bit());

    writePicture(picturePath("red.png"), QColor(220, 30, 30));
    writePicture(picturePath("green.png"), kGreen);
    writePicture(picturePath("blue.png"), QColor(30, 40, 220));
    // Centred at x = 960 and 640 wide, the camera spans 640 to 1280, the right half. It comes
    // after the green picture in the scene's inputs and covers it there.
    const QJsonObject camera{{"type", 1},           {"prototype", "Ocellix"}, {"name", "Slow Cam"},
                             {"visible", true},     {"locked", false},        {"position", QJsonArray{960, 360, 0}},
                             {"scale", QJsonArray{1, 1, 1}}, {"rotation", 0},
                             {"cameraConfig", QJsonObject{{"cameraName", "Slow Cam"}, {"resolution", QJsonArray{640, 720}}}}};
    QJsonObject stuckCamera = camera;
    // insert() replaces the value of an existing key. The name in cameraConfig has to match a
    // device in the camera file written above.
    stuckCamera.insert("name", "Stuck Cam");
    stuckCamera.insert("cameraConfig", QJsonObject{{"cameraName", "Stuck Cam"}, {"resolution", QJsonArray{640, 720}}});
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    auto scene = [&now](const char *name, const QJsonArray &inputs) {
        return QJsonObject{{"name", QString::fromUtf8(name)}, {"inputs", inputs}, {"time", now}};
    };
    const QJsonObject landscape{{"1", scene("红", {pictureInput(picturePath("red.png"))})},
                                {"2", scene("摄像头", {pictureInput(picturePath("green.png")), camera})},
                                {"3", scene("又红", {pictureInput(picturePath("red.png"))})},
                                {"4", scene("卡住", {pictureInput(picturePath("blue.png")), stuckCamera})},
                                {"current", kRed}};
    const QJsonObject root{{"portrait", false}, {"version", BuildInfo::kVersion}, {"scenes0", landscape},
                           {"scenes1", QJsonObject{{"1", scene("场景1", {})}, {"current", 1}}}};
    QDir().mkpath(QFileInfo(SceneConfig::filePath()).path());
    QFile file(SceneConfig::filePath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(root).toJson());
    useSineMicrophone();
});

const testsupport::StudioWidgets *form() { return studioForm(); }

// The ASSERTs only return from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
// the test as well. It returns once the tile is checked, which doesn't mean that the scene is on
// air yet.
void pickScene(int id)
{
    UISceneList *list = form()->sceneList;
    const int index = list->findIndex(id);
    ASSERT_GE(index, 0) << "no tile for scene " << id;
    UISceneListItem *tile = list->tileAt(index);
    QTest::mouseClick(tile, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_TRUE(waitFor([tile, list] { return list->checkedTile() == tile; }));
}

QList<int> sourceIds()
{
    QList<int> ids;
    for (const Graphics::InputSourceInfo &info : studio()->renderThread()->inputSourceInfos())
        ids << info.id;
    return ids;
}

// The tolerance applies to each channel separately and is inclusive. With 40, kGreen (30, 200, 60)
// accepts a green channel from 160 to 240, leaving room for lossy encoding and colour conversion.
bool near(const uint8_t *rgb, const QColor &c, int tolerance)
{
    return std::abs(rgb[0] - c.red()) <= tolerance && std::abs(rgb[1] - c.green()) <= tolerance
           && std::abs(rgb[2] - c.blue()) <= tolerance;
}

// What one recorded picture shows. GreenWithoutCamera is the half-built scene that must not go on
// air; Other takes whatever fits no scene.
enum class Shown { Red, Camera, GreenWithoutCamera, Blue, Other };

} // namespace

TEST(SceneSwitchLive, ViewersSeeThePreviousSceneUntilTheNewOneIsWhole)
{
    ASSERT_NE(studioWindow(), nullptr);
    settleStartupPrompts();
    // Scene 1 has a single input, so one entry in the list means that it is loaded.
    ASSERT_TRUE(waitFor([] { return form()->inputSources->count() == 1; }, 15000));

    const QString name = goLive();
    ASSERT_FALSE(name.isEmpty());
    // A condition that is never true turns waitFor into a pause of the full timeout, here to get
    // red pictures into the recording first.
    waitFor([] { return false; }, 1500);
    // Twice to the camera's scene and back: each time the camera starts anew.
    for (int round = 0; round < 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(pickScene(kCamera));
        // The camera needs 500 ms for its first picture, which leaves about 2 s on air per visit,
        // or some 60 pictures at 30 fps.
        waitFor([] { return false; }, 2500);
        ASSERT_NO_FATAL_FAILURE(pickScene(kRed));
        waitFor([] { return false; }, 1500);
    }
    // The same picture in the next scene goes on as it is: the source is kept.
    const QList<int> before = sourceIds();
    ASSERT_NO_FATAL_FAILURE(pickScene(kRedAgain));
    // Equal ids in equal order show that the red source was carried over and not created again.
    EXPECT_EQ(sourceIds(), before);
    waitFor([] { return false; }, 1000);
    // A camera that brings no picture holds the switch for a second at most: then the
    // scene goes on air without it.
    ASSERT_NO_FATAL_FAILURE(pickScene(kStuckCamera));
    // After a hold of up to a second about 1.5 s remain, some 45 pictures, well above the 15 asked
    // for below.
    waitFor([] { return false; }, 2500);
    stopLive();
    // ffmpeg must not read the recording while it is still being written, or the last pictures
    // could be missing.
    ASSERT_TRUE(waitForRecordingClosed(recordFile(name)));

    // Every picture of the show, 32 x 18, in order.
    QProcess ffmpeg;
    // Each output pixel averages a 40x40 block of the 1280x720 picture, which evens out
    // compression noise. The raw RGB bytes go to standard output with no header, so pictures can
    // be cut out by size alone.
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", recordFile(name), "-map", "0:v", "-vf", "scale=32:18:flags=area",
                            "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
    ASSERT_TRUE(ffmpeg.waitForFinished(120000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    const int frameBytes = 32 * 18 * 3;
    // A picture takes 1728 bytes; 150 of them are five seconds at 30 fps, so a recording that
    // broke off early fails here.
    ASSERT_GT(raw.size(), frameBytes * 150);
    QList<Shown> shown;
    for (int at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
        const auto *f = reinterpret_cast<const uint8_t *>(raw.constData() + at);
        // Rows follow each other without padding: pixel (6, 9) starts at byte (9 * 32 + 6) * 3 =
        // 882.
        auto pixel = [f](int x, int y) { return f + (y * 32 + x) * 3; };
        // Column 6 lies in the left half, which the camera doesn't cover.
        const bool leftGreen = near(pixel(6, 9), kGreen, 40);
        // All three points must be green before the camera counts as missing, so a camera picture
        // that is green in one spot isn't mistaken for the background.
        bool rightGreen = true;
        for (const QPoint p : {QPoint(20, 5), QPoint(25, 9), QPoint(29, 14)})
            rightGreen = rightGreen && near(pixel(p.x(), p.y()), kGreen, 40);
        // Red has to fill both halves, so a mix of two scenes doesn't pass as red. Blue is judged
        // by the left half alone, because it counts with or without the stuck camera.
        if (near(pixel(6, 9), QColor(220, 30, 30), 50) && near(pixel(25, 9), QColor(220, 30, 30), 50))
            shown << Shown::Red;
        else if (near(pixel(6, 9), QColor(30, 40, 220), 50))
            shown << Shown::Blue;
        else if (leftGreen && rightGreen)
            shown << Shown::GreenWithoutCamera;
        else if (leftGreen)
            shown << Shown::Camera;
        else
            shown << Shown::Other;
    }
    int partial = 0, camera = 0, cameraRuns = 0, blue = 0;
    for (int i = 0; i < shown.size(); ++i) {
        partial += shown[i] == Shown::GreenWithoutCamera;
        camera += shown[i] == Shown::Camera;
        blue += shown[i] == Shown::Blue;
        // Counts the starts of runs: Red, Camera, Camera, Red, Camera gives 2. A camera scene
        // interrupted by even one other picture would add a run and fail the check below. Testing
        // i == 0 first keeps the index from going below zero.
        cameraRuns += shown[i] == Shown::Camera && (i == 0 || shown[i - 1] != Shown::Camera);
    }
    EXPECT_EQ(partial, 0) << "pictures of the camera's scene without the camera, of " << shown.size();
    EXPECT_EQ(cameraRuns, 2) << "the camera's scene went on air twice";
    EXPECT_GT(camera, 60);
    EXPECT_GT(blue, 15) << "the scene of the camera that brings nothing went on air";
}
