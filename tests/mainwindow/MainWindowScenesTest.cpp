// Scenes, sources and director mode of the studio's main window, driven through its
// widgets in a studio built in this process, with real image files in the scenes.
#include "StudioHarness.h"
#include "TestSupport.h"

#include "StudioWidgets.h"

#include "app/Application.h"
#include "mainwindow/UIMainWindow.h"
#include "platform/graphics/RenderThread.h"
#include "scene/InputSourceListWidgetItem.h"
#include "scene/SceneConfig.h"
#include "scene/UIDisplay.h"
#include "scene/UIInputSourceBrowser.h"
#include "scene/UIInputSourceListWidget.h"
#include "scene/UISceneList.h"
#include "scene/UISceneListItem.h"
#include "ui/dialogs/UIDirectorPrompt.h"
#include "ui/kit/Toast.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIMessageBox.h"
#include "quillon/BuildInfo.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Scenes of the prepared file: 1 red, 2 blue, 3 nineteen small green pictures.
constexpr int kRedScene = 1;
constexpr int kBlueScene = 2;
constexpr int kCrowdedScene = 3;

QString picturesDir()
{
    return testsupport::scratchDir() + QStringLiteral("/pictures");
}

QString picture(const char *name)
{
    return picturesDir() + QLatin1Char('/') + QLatin1String(name);
}

// No format is passed to save, so Qt takes it from the suffix of the name. RGB32 carries no alpha,
// which makes the fill opaque.
void savePicture(const char *name, const QColor &colour, const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    image.save(picture(name));
}

// Builds one source entry in the form the scene file holds. The position 960, 540 is half of the
// 1920x1080 size that scene() writes, so the full-size pictures sit in the middle, where
// centreOf() samples.
QJsonObject imageSource(const QString &name, const QString &path)
{
    return QJsonObject{{QStringLiteral("type"), 0},
                       {QStringLiteral("prototype"), QStringLiteral("Pictora")},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("visible"), true},
                       {QStringLiteral("locked"), false},
                       {QStringLiteral("position"), QJsonArray{960, 540, 0}},
                       {QStringLiteral("scale"), QJsonArray{1, 1, 1}},
                       {QStringLiteral("rotation"), 0},
                       {QStringLiteral("path"), path}};
}

// Wraps a list of sources into one scene entry. The list may be empty, as it is for the portrait
// scene of the prepared file.
QJsonObject scene(const QString &name, const QJsonArray &inputs)
{
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("inputs"), inputs},
                       {QStringLiteral("size"), QJsonArray{1920, 1080}},
                       {QStringLiteral("time"), QStringLiteral("2024-01-01 00:00:00")}};
}

// A constant at namespace scope, so the lambda is handed to the harness during static
// initialisation, before a test body runs. The lambda writes the pictures and the scene file that
// the tests rely on; the first test asserts that the result was true.
const bool prepared = testsupport::prepareStudio([] {
    // QImage::save and QFile do not create missing folders, so the folder has to exist before the
    // first picture is written.
    QDir().mkpath(picturesDir());
    savePicture("red.png", QColor(255, 0, 0), QSize(1920, 1080));
    savePicture("blue.png", QColor(0, 0, 255), QSize(1920, 1080));
    savePicture("green.png", QColor(0, 255, 0), QSize(64, 36));
    // Carries a picture's suffix but plain text as content, so the path exists and can be chosen
    // while decoding it fails.
    QFile bogus(picture("broken.png"));
    if (bogus.open(QIODevice::WriteOnly))
        bogus.write("this is no picture");
    bogus.close();

    // Nineteen is one below the limit of twenty, so a test can add one source that is accepted and
    // then one that is refused.
    QJsonArray crowd;
    for (int i = 0; i < 19; ++i)
        crowd.append(imageSource(QStringLiteral("green%1").arg(i), picture("green.png")));
    // Scene ids are the object's keys, written as decimal strings, and "current" sits beside them
    // as a key that is no number. storedSceneCount() depends on that difference.
    QJsonObject landscape{
        {QString::number(kRedScene), scene(QStringLiteral("红"), {imageSource(QStringLiteral("red"), picture("red.png"))})},
        {QString::number(kBlueScene), scene(QStringLiteral("蓝"), {imageSource(QStringLiteral("blue"), picture("blue.png"))})},
        {QString::number(kCrowdedScene), scene(QStringLiteral("满"), crowd)},
        {QStringLiteral("current"), kRedScene}};
    // The portrait set numbers its scenes on its own, so its scene 1 is a different one from the
    // red landscape scene.
    QJsonObject portrait{{QStringLiteral("1"), scene(QStringLiteral("场景1"), {})}, {QStringLiteral("current"), 1}};
    // "scenes0" holds the landscape set, and it is the set that storedLandscapeScenes() reads
    // back.
    const QJsonObject root{{QStringLiteral("portrait"), false},
                           {QStringLiteral("version"), QLatin1String(BuildInfo::kVersion)},
                           {QStringLiteral("scenes0"), landscape},
                           {QStringLiteral("scenes1"), portrait}};
    QDir().mkpath(QFileInfo(SceneConfig::filePath()).path());
    QFile file(SceneConfig::filePath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(root).toJson());
});

const testsupport::StudioWidgets *form()
{
    return testsupport::studioForm();
}

Graphics::RenderThread *renderer()
{
    return testsupport::studio()->renderThread();
}

// The names keep the renderer's order, so comparing the whole list also catches a source left over
// from the scene shown before.
QStringList rendererSourceNames()
{
    QStringList names;
    for (const Graphics::InputSourceInfo &info : renderer()->inputSourceInfos())
        names << info.name;
    return names;
}

// Samples what is on the screen for the display's native window, not a repaint of the widget.
// Without a usable shot it returns 0, whose channels are all zero; that is neither red nor blue,
// so a wait for a colour simply tries again.
QRgb centreOf(UIDisplay *display)
{
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(display->winId()).toImage();
    if (shot.isNull() || shot.width() < 2 || shot.height() < 2)
        return 0;
    return shot.pixel(shot.width() / 2, shot.height() / 2);
}

// The bounds leave room for small shifts from scaling and drawing: a centre of (250, 5, 5) still
// counts as red, while a blend such as (128, 0, 128) is neither colour.
bool isRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }
bool isBlue(QRgb c) { return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60; }

// The tile of a scene id, or null.
UISceneListItem *tileOf(int id)
{
    UISceneList *list = form()->sceneList;
    const int index = list->findIndex(id);
    return index >= 0 ? list->tileAt(index) : nullptr;
}

// Picks a scene with a click on its tile, as the streamer does.
void pickScene(int id)
{
    // The assertions need a function returning void, and a failed one leaves only this helper, not
    // the calling test. If the tile is already checked nothing is clicked, so calling this for the
    // scene on show does not load it again.
    UISceneListItem *tile = tileOf(id);
    ASSERT_NE(tile, nullptr) << "no tile for scene " << id;
    if (form()->sceneList->checkedTile() == tile)
        return;
    QTest::mouseClick(tile, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_TRUE(testsupport::waitFor([tile] { return form()->sceneList->checkedTile() == tile; }));
}

bool toastShows(const QString &text)
{
    // findChildren searches at every depth below the window, so the toast's direct parent does not
    // matter. The whole label text has to match.
    for (Toast *toast : testsupport::studioWindow()->findChildren<Toast *>()) {
        if (toast->label() && toast->label()->text() == text)
            return true;
    }
    return false;
}

// Runs answer on the next modal dialog of type T once it shows.
template <class T>
void answerModal(std::function<void(T *)> answer)
{
    // The timer lives on the heap and the lambda keeps its own copy of answer, because this
    // function returns before the dialog exists. Call it before the action that opens the dialog:
    // that action may block in the dialog's event loop, where the timer still fires.
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        // The cast gives null both when nothing is modal and when the modal widget has another
        // type, so the timer goes on polling until a T is visible.
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before answering, so that an answer which runs events cannot be started a second
        // time. The timer is inside its own signal here, hence deleteLater and not delete.
        timer->stop();
        timer->deleteLater();
        answer(dialog);
    });
    timer->start(50);
}

// Opens the file anew on each call, so a test sees what has reached the disk and not what the
// studio holds in memory. A file that cannot be opened or parsed gives an empty object, in which
// lookups yield default values.
QJsonObject storedLandscapeScenes()
{
    QFile file(SceneConfig::filePath());
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("scenes0")).toObject();
}

int storedSceneCount()
{
    // Counts the keys that read as a positive number. In the prepared file "1", "2" and "3" count,
    // while "current" converts to 0 and does not, which gives 3.
    int n = 0;
    const QJsonObject set = storedLandscapeScenes();
    for (auto it = set.begin(); it != set.end(); ++it)
        n += it.key().toInt() > 0 ? 1 : 0;
    return n;
}

// The start-up prompts (an update on offer, the real-name request) are answered
// "later" until none has shown for two seconds and the edit surface exists. A timer
// answers them: a prompt runs its own event loop, inside which only timers reach us.
void settleStudio()
{
    // Measures the time since the last answered prompt. If one is closed 1.5 s after the start,
    // the wait can end at 3.5 s at the earliest; the whole wait is bounded by 60 s.
    QElapsedTimer quiet;
    quiet.start();
    // A local timer, so it stops when the function returns and leaves later dialogs to the answers
    // the tests arm themselves.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&quiet] {
        // The cast to QDialog covers prompts of different classes, and done(0) closes them with
        // the rejected result.
        if (auto *prompt = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            prompt->done(0);
            quiet.restart();
        }
    });
    answer.start(100);
    ASSERT_TRUE(testsupport::waitFor(
        [&quiet] { return form()->editDisplay->created && quiet.elapsed() > 2000; }, 60000));
}

} // namespace

// Also settles the studio for the tests below, which do not call settleStudio() themselves.
// GoogleTest runs the tests of a suite in the order they are written unless told to shuffle, so
// this one has to stay first.
TEST(MainWindowScenes, SceneSwitchShowsItsSourcesInThePreview)
{
    ASSERT_TRUE(prepared);
    settleStudio();
    UIDisplay *edit = form()->editDisplay;

    struct Case { int scene; const char *source; bool (*colour)(QRgb); };
    // The prepared file names red as the current scene and pickScene() skips a checked tile, so
    // the round begins with blue. Each step is then a real switch, and the last one loads a scene
    // for the second time.
    for (const Case &c : {Case{kBlueScene, "blue", isBlue}, Case{kRedScene, "red", isRed},
                          Case{kBlueScene, "blue", isBlue}}) {
        SCOPED_TRACE(c.source);
        pickScene(c.scene);
        // Read without a wait: once the tile is checked, the renderer must already hold the new
        // scene's sources and none of the old one's.
        EXPECT_EQ(rendererSourceNames(), QStringList{QString::fromLatin1(c.source)});
        // Fatal, because the next line reads row 0 and needs it to exist.
        ASSERT_EQ(form()->inputSources->count(), 1);
        EXPECT_EQ(form()->inputSources->sourceItem(0)->name(), QString::fromLatin1(c.source));
        EXPECT_TRUE(edit->isVisible());
        // Only the picture is waited for, since a frame reaches the screen some time after the
        // sources are in place.
        EXPECT_TRUE(testsupport::waitFor([&] { return c.colour(centreOf(edit)); }, 15000))
            << "centre pixel " << std::hex << centreOf(edit);
    }
}

// Goes through director mode in one run: enter, edit another scene, sync, refuse to leave, leave.
// Both displays start on red, so a change of either one can be told by its centre pixel.
TEST(MainWindowScenes, DirectorModeKeepsTheLiveSceneUntilSynced)
{
    UIDisplay *edit = form()->editDisplay;
    UIDisplay *live = form()->liveDisplay;
    pickScene(kRedScene);
    ASSERT_TRUE(testsupport::waitFor([&] { return isRed(centreOf(edit)); }, 15000));

    // Enter through the button and its introduction.
    answerModal<UIDirectorPrompt>([](UIDirectorPrompt *prompt) { prompt->done(1); });
    // The answer is armed before the click, because the checks that follow expect the introduction
    // to be over when the click returns.
    QTest::mouseClick(form()->director, Qt::LeftButton);
    ASSERT_TRUE(form()->director->isChecked());
    EXPECT_EQ(form()->director->imagePath(), QStringLiteral("images:director_checked#4.png"));
    // The live display needs its surface before its pixels mean anything, so this comes before the
    // first look at its colour.
    ASSERT_TRUE(testsupport::waitFor([&] { return live->created && live->isVisible(); }, 15000));
    EXPECT_TRUE(form()->directorButtons->isVisible());
    EXPECT_TRUE(form()->directorTitles->isVisible());
    EXPECT_TRUE(renderer()->isLiveSceneEnabled());
    ASSERT_TRUE(testsupport::waitFor([&] { return isRed(centreOf(live)); }, 15000));
    // a landscape scene: the edited picture takes the larger slot
    EXPECT_GT(edit->width(), live->width() * 2);

    // Editing another scene leaves the live picture red until the sync.
    pickScene(kBlueScene);
    // Watching the live picture starts only once blue has reached the edit display. Started
    // earlier, the watch could end before the switch had any effect to show.
    ASSERT_TRUE(testsupport::waitFor([&] { return isBlue(centreOf(edit)); }, 15000));
    bool strayed = false;
    QRgb stray = 0;
    // The predicate returns false on purpose, so waitFor() runs its full 1.5 s and serves as a
    // sampling loop, and its result is ignored. Only the first stray colour is kept, for the
    // failure message.
    testsupport::waitFor([&] {
        const QRgb c = centreOf(live);
        if (!strayed && !isRed(c)) {
            strayed = true;
            stray = c;
        }
        return false;
    }, 1500);
    EXPECT_FALSE(strayed) << "the live picture left the live scene before a sync: " << std::hex << stray;

    // The sync sends the edited scene on air.
    QTest::mouseClick(form()->directorSync, Qt::LeftButton);
    EXPECT_TRUE(testsupport::waitFor([&] { return isBlue(centreOf(live)); }, 15000))
        << "live centre " << std::hex << centreOf(live);

    // Leaving asks first; a refusal keeps director mode.
    answerModal<UIMessageBox>([](UIMessageBox *box) { box->done(0); });
    QTest::mouseClick(form()->director, Qt::LeftButton);
    // The button has to stay checked along with the visible display, otherwise the next click
    // would not be a request to leave.
    EXPECT_TRUE(form()->director->isChecked());
    EXPECT_TRUE(live->isVisible());

    answerModal<UIMessageBox>([](UIMessageBox *box) { box->done(1); });
    QTest::mouseClick(form()->director, Qt::LeftButton);
    EXPECT_FALSE(form()->director->isChecked());
    EXPECT_TRUE(testsupport::waitFor([&] { return !live->isVisible(); }));
    EXPECT_FALSE(form()->directorButtons->isVisible());
    EXPECT_FALSE(renderer()->isLiveSceneEnabled());
    EXPECT_EQ(form()->directorLeftTitle->text(), QStringLiteral("预览画面"));
    EXPECT_EQ(form()->directorZoom->text(), QStringLiteral("放大直播画面"));
}

// Starts from nineteen sources and tries three additions: a broken file, which leaves nineteen, a
// good one, which makes twenty, and one more, which is refused.
TEST(MainWindowScenes, TwentySourcesAtMostAndABrokenPictureLeavesNoRow)
{
    pickScene(kCrowdedScene);
    ASSERT_TRUE(testsupport::waitFor([] { return form()->inputSources->count() == 19; }));
    EXPECT_EQ(renderer()->inputSourceInfos().size(), 19);

    // Adds a picture through the add-source dialog and its file dialog.
    auto addPicture = [](const QString &path) {
        // Qt's own file dialog is required: a native one would be neither a QFileDialog with child
        // widgets to find nor filled in through "fileNameEdit".
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        // The answers are nested in the order the dialogs open: the first runs while the source
        // browser is modal and arms the second for the file dialog. The path is captured by value,
        // since the lambdas run after addPicture's argument may be gone.
        answerModal<UIInputSourceBrowser>([path](UIInputSourceBrowser *browser) {
            answerModal<QFileDialog>([path](QFileDialog *dialog) {
                dialog->selectFile(path);
                if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    name->setText(path);
                // Queued, so this callback returns before the dialog starts to close.
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            });
            // The file dialog's answer is already armed when this button is found. Its click is
            // queued, so the timer callback ends before the next dialog opens.
            auto *image = browser->findChild<UIImageButton *>(QStringLiteral("image"));
            if (image)
                QMetaObject::invokeMethod(image, "click", Qt::QueuedConnection);
        });
        QTest::mouseClick(form()->addInputSource, Qt::LeftButton);
    };

    // A file that is no picture fails to open: the renderer and the list drop it.
    testsupport::captureLogs();
    // Drops removal messages logged earlier, for instance by a scene switch, so the text waited
    // for belongs to the broken picture.
    testsupport::clearCapturedLogs();
    addPicture(picture("broken.png"));
    // The log line is awaited first because nineteen is also the count before the attempt; a wait
    // on the count alone could pass before anything was added.
    EXPECT_TRUE(testsupport::waitFor([] { return testsupport::logHas(QStringLiteral("remove input source '")); }));
    EXPECT_EQ(form()->inputSources->count(), 19);
    EXPECT_TRUE(testsupport::waitFor([] { return renderer()->inputSourceInfos().size() == 19; }));

    // The twentieth is taken.
    addPicture(picture("green.png"));
    ASSERT_TRUE(testsupport::waitFor([] { return form()->inputSources->count() == 20; }));
    EXPECT_EQ(renderer()->inputSourceInfos().size(), 20);

    // The twenty-first is refused before any dialog opens.
    QTest::mouseClick(form()->addInputSource, Qt::LeftButton);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(toastShows(QStringLiteral("最多可添加20个画面源")));
    EXPECT_EQ(form()->inputSources->count(), 20);
    EXPECT_EQ(renderer()->inputSourceInfos().size(), 20);

    // The added picture was saved with the scene.
    EXPECT_TRUE(testsupport::waitFor([] {
        // Walks from the scene's id to its "inputs" array. It is polled, as the file may be
        // written some time after the list shows the new row.
        return storedLandscapeScenes().value(QString::number(kCrowdedScene)).toObject()
                   .value(QStringLiteral("inputs")).toArray().size() == 20;
    }));
}

// Renames a scene that is not on show, then removes it while it is. The checks read the file, so a
// change made only in the window would not pass.
TEST(MainWindowScenes, RenameAndRemoveReachTheSceneFile)
{
    pickScene(kRedScene);
    UISceneListItem *blue = tileOf(kBlueScene);
    ASSERT_NE(blue, nullptr);
    blue->startRename();
    blue->nameEdit()->setText(QStringLiteral("备用"));
    // The Return key ends the edit as typing would, so the tile's own handling of the new name is
    // part of the test.
    QTest::keyClick(blue->nameEdit(), Qt::Key_Return);
    EXPECT_TRUE(testsupport::waitFor([] {
        return storedLandscapeScenes().value(QString::number(kBlueScene)).toObject()
                   .value(QStringLiteral("name")).toString() == QStringLiteral("备用");
    })) << QJsonDocument(storedLandscapeScenes()).toJson().constData();

    // Removing the scene on show: another tile is picked and loaded, the file loses it.
    pickScene(kBlueScene);
    answerModal<UIMessageBox>([](UIMessageBox *box) { box->done(1); });
    form()->sceneList->removeItem(blue);
    // The tile pointer is not used after the removal; from here on the scene is looked up by its
    // id.
    EXPECT_EQ(form()->sceneList->findIndex(kBlueScene), -1);
    EXPECT_TRUE(testsupport::waitFor([] { return !storedLandscapeScenes().contains(QString::number(kBlueScene)); }));
    ASSERT_NE(form()->sceneList->checkedTile(), nullptr);
    // Which tile takes over is left open. It only has to be another scene, and the file's
    // "current" has to name the same one.
    const int shown = form()->sceneList->checkedTile()->id();
    EXPECT_NE(shown, kBlueScene);
    EXPECT_TRUE(testsupport::waitFor([shown] {
        return storedLandscapeScenes().value(QStringLiteral("current")).toInt() == shown;
    }));
    EXPECT_FALSE(rendererSourceNames().contains(QStringLiteral("blue")));
}

// Fills the list up to five from whatever the earlier tests left. Run in order, two scenes remain
// after the removal, so the loop adds three.
TEST(MainWindowScenes, SixthSceneIsRefusedAndFiveAreStored)
{
    UISceneList *list = form()->sceneList;
    while (list->tileCount() < 5) {
        const int before = list->tileCount();
        QTest::mouseClick(list->addButton(), Qt::LeftButton);
        // Fatal, since a click that added nothing would keep the loop running without end.
        ASSERT_EQ(list->tileCount(), before + 1);
        // the new scene is the one on show, empty
        ASSERT_NE(list->checkedTile(), nullptr);
        EXPECT_EQ(list->checkedTile(), list->tileAt(list->tileCount() - 1));
        EXPECT_EQ(form()->inputSources->count(), 0);
    }
    QTest::mouseClick(list->addButton(), Qt::LeftButton);
    EXPECT_EQ(list->tileCount(), 5);
    EXPECT_TRUE(toastShows(QStringLiteral("最多可添加5个场景")));

    testsupport::studio()->saveScene(31);
    EXPECT_TRUE(testsupport::waitFor([] { return storedSceneCount() == 5; }))
        << QJsonDocument(storedLandscapeScenes()).toJson().constData();
    // Lets events run for another half second and counts again, so a later write that changed the
    // number of scenes would show.
    testsupport::waitFor([] { return false; }, 500);
    EXPECT_EQ(storedSceneCount(), 5);
}
