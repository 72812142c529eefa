/*
 * Drives the camera dialog over a set of made-up cameras, described in a JSON file whose path
 * reaches the camera code through an environment variable. Each test writes that file, starts a
 * renderer, then picks a row in the camera box as a user would. A row that is accepted creates a
 * source, which the dialog announces by a signal and the renderer takes over; a refused row falls
 * back to index -1 with a toast. Opening and slider values arrive later, so those checks poll,
 * while refusals of cameras already in use are checked at once.
 */
#include "platform/graphics/RenderThread.h"
#include "scene/InputSourceSettingsLauncher.h"
#include "scene/SceneConfig.h"
#include "scene/UICameraSettings.h"
#include "sources/camera/Ocellix.h"
#include "ui/kit/Toast.h"
#include "ui/kit/UIComboBox.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIPercentSlider.h"

#include "TestSupport.h"
#include "RenderScene.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSaveFile>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// SetUp puts this same path in the environment, so what writeDevices stores is what the camera
// code is pointed at.
QString vcamPath() { return QDir(testsupport::scratchDir()).filePath(QStringLiteral("vcam.json")); }

// Replaces the whole device list. A failed ASSERT leaves only this helper, not the test that
// called it.
void writeDevices(const QJsonArray &devices)
{
    // QSaveFile writes to a temporary file and renames it on commit, so a half-written list is
    // never found under the real name.
    QSaveFile file(vcamPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("devices"), devices}}).toJson());
    ASSERT_TRUE(file.commit());
}

// The order of the sizes matters: 320x240 comes first, and the throttle test expects it as the
// first entry of the resolutions box. The busy flag is the only difference between a camera that
// opens and one that fails.
QJsonObject device(const QString &name, bool busy)
{
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("formats"), QJsonArray{QStringLiteral("NV12")}},
                       {QStringLiteral("sizes"), QJsonArray{QJsonArray{320, 240}, QJsonArray{160, 120}}},
                       {QStringLiteral("rates"), QJsonArray{30}},
                       {QStringLiteral("busy"), busy}};
}

// Takes the first button with the close image. Without a match the dialog stays open and a
// non-fatal failure is recorded.
void clickClose(UICameraSettings *dialog)
{
    // the header's close button is the dialog's only way out
    for (UIImageButton *b : dialog->findChildren<UIImageButton *>()) {
        if (b->imagePath() == QLatin1String("images:close#4.png")) {
            QTest::mouseClick(b, Qt::LeftButton);
            return;
        }
    }
    ADD_FAILURE() << "no close button";
}

class CameraSettingsTest : public ::testing::Test
{
protected:
    // Only the path is set here; the file itself is written by each test before it builds a
    // dialog.
    void SetUp() override
    {
        qputenv("QUILLON_VCAM", vcamPath().toLocal8Bit());
        Graphics::InputSource::addPrototype<Ocellix>(QStringLiteral("Ocellix"));
    }
    // Keeps the made-up cameras from leaking into other tests of the same process.
    void TearDown() override { qunsetenv("QUILLON_VCAM"); }
};

} // namespace

// A camera that fails to open is known only after its source was created and added, so the
// launcher returns 0 and leaves a source behind for the caller to remove.
TEST_F(CameraSettingsTest, BusyCameraShowsTheInUseToastAndEndsWithZero)
{
    writeDevices({device(QStringLiteral("Busy Cam"), true)});
    Graphics::RenderThread renderer(nullptr, sceneOf(320, 240));
    ASSERT_TRUE(renderer.isValid());
    SceneConfig scenes(nullptr);
    InputSourceSettingsLauncher launcher;
    QObject::connect(&launcher, &InputSourceSettingsLauncher::inputSourceCreated, &renderer,
                     &Graphics::RenderThread::addInputSource);
    QString toastText;
    bool toastShown = false;
    // launchCamera blocks in the dialog's modal loop, so the user's part must be queued
    // beforehand; the timer fires once that loop runs.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<UICameraSettings *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog->camerasBox()->count(), 1);
        dialog->camerasBox()->setCurrentIndex(0);
        // The index returning to -1 is the sign that the failed opening has come back. The toast
        // is copied into locals before closing, as the dialog is not touched again once the
        // launcher has returned.
        EXPECT_TRUE(testsupport::waitFor([&] { return dialog->camerasBox()->currentIndex() == -1; }));
        toastShown = dialog->toast()->isVisible();
        toastText = dialog->toast()->label()->text();
        clickClose(dialog);
    });
    const int result = launcher.launchCamera(nullptr, nullptr, &scenes, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(toastShown);
    EXPECT_EQ(toastText, QStringLiteral("该摄像头已被其他应用占用"));
    ASSERT_NE(launcher.lastSource, nullptr);
    EXPECT_FALSE(launcher.lastSource->isEditing());
    // the caller removes a new source whose dialog ended with 0
    const int id = launcher.lastSource->id();
    // The renderer still holds the source although its camera never opened; removing it must leave
    // the renderer empty.
    ASSERT_NE(renderer.findInputSource(id), nullptr);
    EXPECT_TRUE(renderer.removeInputSource(id));
    EXPECT_TRUE(renderer.inputSourceInfos().isEmpty());
}

// Sliders are throttled, and a throttle that remembered just one pending value would lose the
// slider moved before the last one. Two sliders moved in turn show that each keeps its own last
// value.
TEST_F(CameraSettingsTest, ThrottleDeliversTheLastValueOfEverySlider)
{
    writeDevices({device(QStringLiteral("Good Cam"), false)});
    Graphics::RenderThread renderer(nullptr, sceneOf(320, 240));
    ASSERT_TRUE(renderer.isValid());
    SceneConfig scenes(nullptr);
    auto dialog = std::make_unique<UICameraSettings>(nullptr, nullptr, &scenes);
    QObject::connect(dialog.get(), &UICameraSettings::inputSourceCreated, &renderer,
                     &Graphics::RenderThread::addInputSource);
    int opened = -1;
    // The renderer as context object makes the lambda run in the thread that object lives in, so
    // the plain local needs no lock. Since 0 means success, -1 stands for no answer yet.
    QObject::connect(&renderer, &Graphics::RenderThread::inputSourceOpened, &renderer,
                     [&](Graphics::InputSource *, int error, bool) { opened = error; });
    dialog->show();
    dialog->camerasBox()->setCurrentIndex(0);
    ASSERT_TRUE(testsupport::waitFor([&] { return opened != -1; }));
    ASSERT_EQ(opened, 0);
    Ocellix *camera = dialog->cameraSource();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(dialog->resolutionsBox()->itemText(0), QStringLiteral("320x240"));

    // two sliders moved together inside one throttle interval
    for (int v = 10; v <= 50; v += 10) {
        // No event loop runs between these calls, so all ten changes fall together. The last round
        // has v = 50, which leaves slider 2 at 50 and slider 3 at 55, delivered as 0.50 and 0.55.
        dialog->slider(2)->setValue(v);
        dialog->slider(3)->setValue(v + 5);
    }
    // Reads back what the source really holds, not what the dialog shows.
    auto strength = [camera](StBeaufyEffectTypes key) {
        Ocellix::BeautyParams p;
        camera->beautyParams(key, &p);
        return p;
    };
    ASSERT_TRUE(testsupport::waitFor([&] {
        return qFuzzyCompare(strength(ST_BEAUTIFY_REDDEN_STRENGTH).value, 0.50f)
            && qFuzzyCompare(strength(ST_BEAUTIFY_CONTRAST_STRENGTH).value, 0.55f);
    }, 3000));
    EXPECT_EQ(strength(ST_BEAUTIFY_CONTRAST_STRENGTH).mode, -1);

    // the whitening style decides the material
    auto *white = dialog->findChild<UIComboBox *>(QStringLiteral("comboWhite"));
    ASSERT_NE(white, nullptr);
    // Chosen by the data stored with the entry, so the test does not depend on its position in the
    // box.
    white->setCurrentIndex(white->findData(256));
    // Moved after the style is chosen, so the strength of 0.40 and the style's material can be
    // checked together.
    dialog->slider(0)->setValue(40);
    ASSERT_TRUE(testsupport::waitFor([&] { return qFuzzyCompare(strength(ST_BEAUTIFY_WHITEN_STRENGTH).value, 0.40f); },
                                     3000));
    EXPECT_EQ(strength(ST_BEAUTIFY_WHITEN_STRENGTH).path, QStringLiteral(":/stmaterials/beautifys/whiten4.zip"));
    EXPECT_EQ(strength(ST_BEAUTIFY_WHITEN_STRENGTH).mode, 0);

    clickClose(dialog.get());
    EXPECT_EQ(dialog->result(), 1);
}

// Unlike a busy camera, this one is refused before any source is created: nothing is left to
// remove, and the dialog ends with 1 instead of 0.
TEST_F(CameraSettingsTest, ACameraTheRendererHoldsIsRefused)
{
    writeDevices({device(QStringLiteral("Shared Cam"), false)});
    Graphics::RenderThread renderer(nullptr, sceneOf(320, 240));
    ASSERT_TRUE(renderer.isValid());
    SceneConfig scenes(nullptr);
    auto *held = new Ocellix;
    renderer.addInputSource(held);
    int opened = -1;
    QObject::connect(&renderer, &Graphics::RenderThread::inputSourceOpened, &renderer,
                     [&](Graphics::InputSource *, int error, bool) { opened = error; });
    // The camera must be open before the dialog picks it, hence the wait for result 0.
    held->open(QStringLiteral("Shared Cam"), QSize(320, 240), true);
    ASSERT_TRUE(testsupport::waitFor([&] { return opened == 0; }));

    UICameraSettings dialog(nullptr, nullptr, &scenes);
    int created = 0;
    // Counts only and hands nothing to the renderer, as no source may be created here.
    QObject::connect(&dialog, &UICameraSettings::inputSourceCreated, [&] { ++created; });
    dialog.show();
    dialog.camerasBox()->setCurrentIndex(0);
    EXPECT_EQ(dialog.camerasBox()->currentIndex(), -1);
    EXPECT_EQ(created, 0);
    EXPECT_TRUE(dialog.toast()->isVisible());
    EXPECT_EQ(dialog.toast()->label()->text(), QStringLiteral("不能重复添加"));
    clickClose(&dialog);
    EXPECT_EQ(dialog.result(), 1);
}

// A camera that another scene of either orientation already uses is refused too,
// while the current scene's stored copy does not count (its sources are the
// renderer's, and the camera was removed from it).
TEST_F(CameraSettingsTest, ACameraOfAnotherSceneIsRefusedInEitherOrientation)
{
    // The order gives the rows of the table below: 0 landscape, 1 portrait, 2 removed.
    writeDevices({device(QStringLiteral("Landscape Cam"), false), device(QStringLiteral("Portrait Cam"), false),
                  device(QStringLiteral("Removed Cam"), false)});
    Graphics::RenderThread renderer(nullptr, sceneOf(320, 240));
    ASSERT_TRUE(renderer.isValid());
    // The smallest stored input that names a camera: one entry of type 1 with the name inside
    // cameraConfig.
    auto cameraInput = [](const char *name) {
        return QJsonArray{QJsonObject{{QStringLiteral("type"), 1},
                                      {QStringLiteral("cameraConfig"),
                                       QJsonObject{{QStringLiteral("cameraName"), QString::fromLatin1(name)}}}}};
    };
    SceneConfig scenes(nullptr);
    QSize size;
    // setInputSources writes to the scene loaded last, so each load must come before its set.
    // Scene 1 exists once per orientation: the landscape one gets Removed Cam, the portrait one
    // Portrait Cam.
    scenes.loadScene(1, &size);
    scenes.setInputSources(cameraInput("Removed Cam")); // the current scene, as stored
    QString name;
    const int second = scenes.addScene(&name);
    scenes.loadScene(second, &size);
    scenes.setInputSources(cameraInput("Landscape Cam"));
    scenes.setPortrait(true);
    scenes.loadScene(1, &size);
    scenes.setInputSources(cameraInput("Portrait Cam"));
    // Back to landscape scene 1, which makes Removed Cam's scene the current one and the other two
    // foreign.
    scenes.setPortrait(false);
    scenes.loadScene(1, &size);

    struct Row { int index; bool refused; };
    for (const Row row : {Row{0, true}, Row{1, true}, Row{2, false}}) {
        SCOPED_TRACE(row.index);
        UICameraSettings dialog(nullptr, nullptr, &scenes);
        int created = 0;
        QObject::connect(&dialog, &UICameraSettings::inputSourceCreated, [&](Graphics::InputSource *s) {
            ++created;
            renderer.addInputSource(s);
        });
        dialog.show();
        dialog.camerasBox()->setCurrentIndex(row.index);
        // Creation and refusal both happen inside setCurrentIndex, so no wait is needed.
        EXPECT_EQ(created, row.refused ? 0 : 1);
        EXPECT_EQ(dialog.camerasBox()->currentIndex(), row.refused ? -1 : row.index);
        EXPECT_EQ(dialog.toast()->isVisible(), row.refused);
        clickClose(&dialog);
        // Empties the renderer after each row, so that a camera accepted in one round cannot be
        // the reason for a refusal in the next.
        for (const Graphics::InputSourceInfo &info : renderer.inputSourceInfos())
            renderer.removeInputSource(info.id);
    }
}
