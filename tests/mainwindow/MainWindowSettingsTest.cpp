// The studio's live settings, microphone and speaker controls, show cover and tool
// buttons, driven in the running studio against the stand-in.
#include "StudioHarness.h"
#include "TestSupport.h"

#include "StudioWidgets.h"

#include "account/ServerApi.h"
#include "account/UserInfoManager.h"
#include "app/Application.h"
#include "config/AppConfig.h"
#include "diagnostics/UIFeedback.h"
#include "diagnostics/UINetworkTest.h"
#include "mainwindow/UIMainWindow.h"
#include "platform/graphics/RenderThread.h"
#include "platform/sonarel/Sonarel.h"
#include "platform/utility/Util.h"
#include "scene/SceneConfig.h"
#include "scene/UILiveSettings.h"
#include "ui/kit/Toast.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIPercentSlider.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

using namespace testsupport;

namespace {

// Hashes the UTF-8 bytes of the text and gives 32 lower-case hex digits, which can be used
// directly as a file name.
QString md5Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Works out on its own where the window should keep a cover: the temp folder plus the MD5 of the
// source text. That text is a local path for a chosen picture and an address for a downloaded one,
// so the same picture has two names over its way.
QString localCoverFile(const QString &text)
{
    return Util::getTempPath() + QLatin1Char('/') + md5Hex(text) + QStringLiteral(".jpg");
}

// Returns the full path inside the scratch folder. The save is checked with EXPECT, as the fatal
// ASSERT macros cannot be used in a function that returns a value.
QString writePicture(const QString &name, const QColor &colour, QSize size = QSize(320, 200))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = QDir(scratchDir()).filePath(name);
    EXPECT_TRUE(image.save(path));
    return path;
}

// Runs f on the next modal widget of the class named (polled, so it also catches
// dialogs that a static helper such as QFileDialog::getOpenFileName builds itself).
// Another modal in the way is named and closed; after 30 s the wait gives up and
// closes whatever is modal, so a test never hangs in a nested event loop.
void onNextModal(const char *className, std::function<void(QWidget *)> f)
{
    // Timer and clock are allocated on the heap because they outlive this call; each way to end
    // the wait frees both. Arm it before opening the dialog, since the opening call may not return
    // until the dialog is closed.
    auto *timer = new QTimer;
    timer->setInterval(20);
    auto *clock = new QElapsedTimer;
    clock->start();
    // The class name is captured as a bare pointer, so callers must pass text that stays alive, as
    // their string literals do.
    QObject::connect(timer, &QTimer::timeout, [timer, clock, className, f] {
        QWidget *modal = QApplication::activeModalWidget();
        const bool late = clock->elapsed() > 30000;
        // inherits() compares names along the class's whole ancestry, so a subclass of the named
        // dialog matches too.
        if (modal && modal->inherits(className)) {
            // Everything is released before f runs, because f may close the dialog or run events
            // and must not be entered twice. The return keeps the deleted clock from being touched
            // again.
            timer->stop();
            timer->deleteLater();
            delete clock;
            f(modal);
            return;
        }
        if (modal) {
            // The failure names the widget in the way, which is then closed so its event loop can
            // end. The timer keeps running and still waits for the wanted class.
            ADD_FAILURE() << "unexpected modal " << modal->metaObject()->className() << " while waiting for "
                          << className;
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            else
                modal->close();
        }
        // Judged by the time taken at the top of this tick, so a modal of the wrong class has
        // already been closed when the wait is given up.
        if (late) {
            ADD_FAILURE() << "no " << className << " appeared";
            timer->stop();
            timer->deleteLater();
            delete clock;
        }
    });
    timer->start();
}

// Picks path in the window's cover file dialog.
void chooseCoverInDialog(UIMainWindow *window, const QString &path)
{
    // The callback sets this through a reference. The window's slot is expected to return only
    // after the dialog is closed, so the value is settled when it is checked below.
    bool seen = false;
    onNextModal("QFileDialog", [&seen, path](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        seen = true;
        // Typed as the streamer would: the dialog lists its folder in the background and
        // may not know a file made just before it opened, so picking it in the list can
        // miss, while the typed name is taken as it stands.
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        // The dialog is then ended through a QDialog pointer, because done() is protected in
        // QFileDialog but public in its base. The call is virtual, so the file dialog's own
        // version still runs.
        edit->setText(path);
        // As the open button ends it once the choice is an existing file.
        static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
    });
    window->onUploadCoverClicked();
    EXPECT_TRUE(seen);
}

QList<QJsonObject> coverUploadParts()
{
    QList<QJsonObject> list;
    for (const QJsonObject &entry : standinRequests())
        if (entry.value("path").toString() == QLatin1String("/live/cover/upload#parts"))
            list.append(entry);
    return list;
}

// Gives the first part named "file". Without one the result is an empty object, whose name reads
// as empty and whose size reads as 0, so the caller's checks fail cleanly.
QJsonObject filePart(const QJsonObject &entry)
{
    for (const QJsonValue &part : entry.value("parts").toArray())
        if (part.toObject().value("name").toString() == QLatin1String("file"))
            return part.toObject();
    return QJsonObject();
}

// Looser than an exact match, because the cover has passed through lossy JPEG. The source colour
// (230, 20, 20) may drift by tens in a channel and still pass.
bool isReddish(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 70 && qBlue(c) < 70;
}

// Only a visible toast counts, so one that was hidden but still exists under the parent is not
// taken for a new message.
bool toastShows(QWidget *parent, const QString &text)
{
    for (Toast *toast : parent->findChildren<Toast *>())
        if (toast->label() && toast->label()->text() == text && toast->isVisible())
            return true;
    return false;
}

// A cover the stand-in keeps, uploaded past the window: its address.
QString keptCoverAddress(const QColor &colour)
{
    // The colour makes the file name: QColor(20, 200, 20) is "#14c814", which gives
    // kept-14c814.jpg, so different colours do not overwrite each other.
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = QDir(scratchDir()).filePath(QStringLiteral("kept-%1.jpg").arg(colour.name().mid(1)));
    EXPECT_TRUE(image.save(path, "jpg"));
    QString address;
    bool done = false;
    // The callback writes to local variables by reference, which is why the function waits for the
    // reply before it returns.
    ServerApi::LiveApi::UploadLiveCover(path, QString(), studio()->userInfoManager()->authParam(),
                                        [&](const std::shared_ptr<ServerApi::BaseResponse> &r) {
                                            // A reply of another type gives null and leaves the
                                            // address empty. Callers therefore assert that the
                                            // address is not empty.
                                            auto *reply = dynamic_cast<ServerApi::UploadLiveCoverResponse *>(r.get());
                                            if (reply)
                                                address = reply->cover;
                                            // Set for each kind of reply, so an unsuccessful
                                            // upload ends the wait at once and does not use up the
                                            // timeout.
                                            done = true;
                                        });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return address;
}

} // namespace

// Follows a cover through its whole round: chosen file, local JPEG, upload, returned address,
// download and painting on the "cover" widget.
TEST(MainWindowSettings, ChosenCoverIsUploadedAsJpegFilePartAndPainted)
{
    UIMainWindow *window = studioWindow();
    ASSERT_NE(window, nullptr);
    // A start-up prompt still open would be modal when the file dialog is awaited, and
    // onNextModal() would report it as unexpected.
    testsupport::dismissStartupPrompts();
    captureLogs();
    const QString picture = writePicture(QStringLiteral("red cover.png"), QColor(230, 20, 20));
    // The name comes from the full path of the picture, not from its content or its base name.
    const QString expectedName = md5Hex(picture) + QStringLiteral(".jpg");

    // The second round chooses the same file again, when the local JPEG already exists, so
    // replacing it is covered as well as creating it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Uploads from earlier rounds stay in the log, so only growth beyond this count shows a
        // new one.
        const int before = coverUploadParts().size();
        const QString urlBefore = window->coverUrl;
        chooseCoverInDialog(window, picture);
        ASSERT_TRUE(waitFor([&] { return coverUploadParts().size() > before; }, 20000));
        const QJsonObject entry = coverUploadParts().last();
        const QJsonObject part = filePart(entry);
        EXPECT_EQ(part.value("filename").toString(), expectedName);
        EXPECT_GT(part.value("size").toInt(), 0);
        // A chosen picture is uploaded as the streamer's own, without a stream name.
        bool custom = false, named = false;
        // Each query item is a pair of name and value. The two flags are collected over the whole
        // list, so the order of the parameters does not matter.
        for (const QJsonValue &item : entry.value("query").toArray()) {
            custom |= item.toArray().at(0).toString() == "custom" && item.toArray().at(1).toString() == "1";
            named |= item.toArray().at(0).toString() == "streamName";
        }
        EXPECT_TRUE(custom);
        EXPECT_FALSE(named);

        // The same path gives the same local JPEG, replaced in place.
        const QString local = localCoverFile(picture);
        EXPECT_EQ(QFileInfo(local).fileName(), expectedName);
        QImage converted;
        EXPECT_TRUE(converted.load(local, "jpg"));
        // This is writePicture()'s default size, so the conversion to JPEG must not scale the
        // picture.
        EXPECT_EQ(converted.size(), QSize(320, 200));

        // The upload alone is not the end: the window must hold a new address, the uploaded type,
        // a loaded image and a local path derived from that address. The path check tells the
        // downloaded copy from the JPEG made out of the chosen file.
        ASSERT_TRUE(waitFor([&] { return window->coverUrl != urlBefore && window->coverType == CoverUploaded
                                         && !window->coverImage.isNull()
                                         && window->coverPath == localCoverFile(window->coverUrl); },
                            20000));
    }
    // The folder of the last chosen picture is remembered in the settings.
    EXPECT_EQ(AppConfig::uploadImageDir(), QFileInfo(picture).absolutePath());
    EXPECT_TRUE(window->coverUrl.startsWith(standinUrl()));
    EXPECT_FALSE(logHas("upload live cover failed"));

    // The downloaded cover is what "cover" shows.
    QWidget *cover = studioForm()->cover;
    // grab() makes the widget paint itself into a pixmap, so the check does not depend on what
    // covers the window on the screen.
    const QImage shot = cover->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(isReddish(shot.pixel(shot.width() / 2, shot.height() / 2)))
        << std::hex << shot.pixel(shot.width() / 2, shot.height() / 2);
    if (auto *caption = window->findChild<QLabel *>("uploadCoverLabel")) {
        EXPECT_EQ(caption->text(), QStringLiteral("更换封面"));
    }
}

// Covers two failures at different stages: a file that cannot be read as a picture, stopped before
// the upload, and an upload that the service answers with an error.
TEST(MainWindowSettings, PictureProblemsAreReportedAndNothingIsTaken)
{
    UIMainWindow *window = studioWindow();
    ASSERT_NE(window, nullptr);
    captureLogs();

    // Not a picture: nothing is uploaded.
    const QString broken = QDir(scratchDir()).filePath(QStringLiteral("broken.png"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is no picture");
    }
    // Earlier messages are dropped so that the wait below can match only this attempt.
    clearCapturedLogs();
    const int before = coverUploadParts().size();
    testsupport::dismissStartupPrompts();
    chooseCoverInDialog(window, broken);
    EXPECT_TRUE(waitFor([] { return logHas("invalid picture upload"); }));
    // An unwanted upload could still be on its way when the message is logged, so events run for
    // another 300 ms before the count is compared.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(coverUploadParts().size(), before);

    // The service refuses the upload: the streamer is told, the cover stays.
    const QString keptUrl = window->coverUrl;
    ASSERT_TRUE(standinScript({{"path", "/live/cover/upload"}, {"status", 500}, {"times", 1}}));
    chooseCoverInDialog(window, writePicture(QStringLiteral("blue.png"), QColor(20, 20, 230)));
    EXPECT_TRUE(waitFor([] { return logHas("upload live cover failed"); }, 20000));
    EXPECT_TRUE(waitFor([window] { return toastShows(window, QStringLiteral("上传失败，请重试")); }));
    // The address is replaced only by a successful upload, so the previous cover stays the one in
    // use.
    EXPECT_EQ(window->coverUrl, keptUrl);
}

TEST(MainWindowSettings, OversizeCoverDownloadIsRefused)
{
    UIMainWindow *window = studioWindow();
    ASSERT_NE(window, nullptr);
    captureLogs();
    clearCapturedLogs();
    const QString pathBefore = window->coverPath;
    // Asks for 11 * 1024 * 1024 = 11534336 bytes, which has to be more than the download limit
    // named in the log message.
    const QString url = standinUrl() + QStringLiteral("/bytes?n=%1").arg(11 * 1024 * 1024);
    // Removes a file from an earlier run, so that finding one afterwards could only mean this
    // download wrote it.
    QFile::remove(localCoverFile(url));

    window->downloadLiveCover(url, CoverUploaded, QSize(102, 64));
    EXPECT_TRUE(waitFor([] { return logHas("[Cover] download refused over limit"); }, 30000));
    // Gives a late write half a second to show up before the file is looked for.
    waitFor([] { return false; }, 500);
    EXPECT_FALSE(QFileInfo::exists(localCoverFile(url)));
    EXPECT_EQ(window->coverPath, pathBefore);

    // A picture under the limit is still taken.
    const QString small = keptCoverAddress(QColor(20, 200, 20));
    // An empty address would mean that the upload failed, and the download below would then prove
    // nothing.
    ASSERT_FALSE(small.isEmpty());
    window->downloadLiveCover(small, CoverUploaded, QSize(102, 64));
    EXPECT_TRUE(waitFor([&] { return window->coverPath == localCoverFile(small) && !window->coverImage.isNull(); }));
}

TEST(MainWindowSettings, ACoverPictureBeyondTheBoundsIsNotDecoded)
{
    UIMainWindow *window = studioWindow();
    ASSERT_NE(window, nullptr);
    captureLogs();
    clearCapturedLogs();
    // a small file that declares a picture wider than any cover
    const QString wide = writePicture(QStringLiteral("wide cover.png"), QColor(20, 20, 200), QSize(16400, 8));
    // Calls the window's handler directly with a local file, so no download is involved and the
    // result can be checked on the next line.
    window->onGetLiveCover(QString(), wide, int(CoverUploaded));
    // The refused picture does not leave an older cover image in place: the image is null
    // afterwards.
    EXPECT_TRUE(window->coverImage.isNull());
    EXPECT_TRUE(logHas("Failed to load cover image"));

    const QString fits = writePicture(QStringLiteral("fitting cover.png"), QColor(20, 200, 20), QSize(4096, 8));
    window->onGetLiveCover(QString(), fits, int(CoverUploaded));
    // The image keeps its full 4096 pixels of width, so it is stored unscaled.
    EXPECT_EQ(window->coverImage.size(), QSize(4096, 8));
}

// Places a symbolic link where the downloaded cover will go and checks that the link itself is
// replaced, while the file it points to keeps its content.
TEST(MainWindowSettings, DownloadedCoverReplacesAPlantedLinkWithoutFollowingIt)
{
    UIMainWindow *window = studioWindow();
    ASSERT_NE(window, nullptr);
    const QString url = keptCoverAddress(QColor(200, 30, 30));
    ASSERT_FALSE(url.isEmpty());
    const QString local = localCoverFile(url);
    const QString victim = QDir(scratchDir()).filePath(QStringLiteral("victim.txt"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // QFile::link fails if the name is already taken, so a cover left from an earlier download has
    // to go first.
    QFile::remove(local);
    ASSERT_TRUE(QFile::link(victim, local));

    window->downloadLiveCover(url, CoverUploaded, QSize(102, 64));
    ASSERT_TRUE(waitFor([&] { return window->coverPath == local && !window->coverImage.isNull(); }));

    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Writing through the link would have put the picture's bytes into this file.
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
    const QFileInfo info(local);
    // Both checks are needed, because isFile() follows a link and would also be true for a link to
    // a regular file.
    EXPECT_FALSE(info.isSymLink());
    EXPECT_TRUE(info.isFile());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(local).constData(), &st), 0);
    // The mask strips the file type bits from the mode. What remains must be 0600: read and write
    // for the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(Util::getTempPath()).constData(), &folder), 0);
    // The folder needs the execute bit to be entered, so owner-only access is 0700 here.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// Applies video settings through the window's handler and checks each place that must follow:
// scene size and frame interval in the renderer, the stored settings and the scene store. Unusable
// settings are then tried on top of a good one.
TEST(MainWindowSettings, VideoSettingDrivesRendererSceneStoreAndSettings)
{
    UIMainWindow *window = studioWindow();
    Application *app = studio();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(app->renderThread(), nullptr);
    ASSERT_NE(app->sceneConfig(), nullptr);
    const bool portraitBefore = app->sceneConfig()->isPortrait();

    struct Case {
        int definition;
        QSize frameSize;
        int bitrate;
        int fps;
        bool portrait;
        // The size the renderer must use. In the portrait case the chosen 1920x1080 is turned to
        // 1080x1920, while the settings keep it as chosen.
        QSize rendered;
        // The length of one frame in nanoseconds, rounded down: 1000000000 / 30 = 33333333,
        // 1000000000 / 60 = 16666666 and 1000000000 / 25 = 40000000.
        quint64 interval;
    };
    const Case cases[] = {
        {0, QSize(1920, 1080), 6000, 30, false, QSize(1920, 1080), 33333333},
        {1, QSize(1280, 720), 3000, 60, false, QSize(1280, 720), 16666666},
        {3, QSize(960, 540), 1500, 25, false, QSize(960, 540), 40000000},
        {0, QSize(1920, 1080), 6000, 60, true, QSize(1080, 1920), 16666666},
    };
    for (const Case &c : cases) {
        // Marks the case by width and rate in one number: 1920 * 1000 + 30 = 1920030.
        SCOPED_TRACE(c.frameSize.width() * 1000 + c.fps);
        // The orientation has to be set first, because the rendered size is worked out from it
        // when the setting arrives.
        app->sceneConfig()->setPortrait(c.portrait);
        VideoSetting s;
        s.definition = c.definition;
        s.frameSize = c.frameSize;
        s.bitrate = c.bitrate;
        s.fps = c.fps;
        window->onGetVideoSetting(s);

        const Graphics::Vector2 size = app->renderThread()->sceneSize();
        EXPECT_EQ(QSize(int(size.x), int(size.y)), c.rendered);
        EXPECT_EQ(app->renderThread()->frameInterval(), c.interval);
        AppConfig *config = AppConfig::instance();
        EXPECT_EQ(config->value("Video/definition").toInt(), c.definition);
        EXPECT_EQ(config->value("Video/frameSize").toSize(), c.frameSize);
        EXPECT_EQ(AppConfig::bitrate(), c.bitrate);
        EXPECT_EQ(AppConfig::fps(), c.fps);
        // The store keeps the frame size as chosen, landscape.
        int current = 0;
        app->sceneConfig()->scenes(&current);
        QSize saved;
        // The size comes back through the pointer; the loaded sources are not needed here.
        app->sceneConfig()->loadScene(current, &saved);
        EXPECT_EQ(saved, c.frameSize);
    }

    // An empty frame or a frame rate of 0 changes nothing it would divide by.
    app->sceneConfig()->setPortrait(false);
    // A known valid state, so that each bad setting below can be shown to have left it unchanged.
    VideoSetting good;
    good.frameSize = QSize(1280, 720);
    good.fps = 30;
    window->onGetVideoSetting(good);
    // Each entry spoils a single value, height, width or rate, so a failure points to the one
    // check that is lacking.
    const struct { QSize frameSize; int fps; } bad[] = {{QSize(1280, 0), 30}, {QSize(0, 720), 30}, {QSize(1280, 720), 0}};
    for (const auto &b : bad) {
        VideoSetting s = good;
        s.frameSize = b.frameSize;
        s.fps = b.fps;
        window->onGetVideoSetting(s);
        const Graphics::Vector2 size = app->renderThread()->sceneSize();
        EXPECT_EQ(QSize(int(size.x), int(size.y)), QSize(1280, 720));
        // Still the interval for 30 frames, also after the entry that asks for a rate of 0.
        EXPECT_EQ(app->renderThread()->frameInterval(), 33333333u);
        EXPECT_EQ(AppConfig::frameSize(), QSize(1280, 720));
        EXPECT_EQ(AppConfig::fps(), 30);
    }

    // The studio is shared by the tests of this program, so the orientation and a default setting
    // are put back.
    app->sceneConfig()->setPortrait(portraitBefore);
    VideoSetting restore;
    window->onGetVideoSetting(restore);
}

// Runs the same steps for the microphone and the speaker. Device, mute button, slider and button
// image must agree after each change, whether it comes from the dialog, the button or the slider.
TEST(MainWindowSettings, AudioControlsFollowButtonsSlidersAndDevices)
{
    UIMainWindow *window = studioWindow();
    Application *app = studio();
    const testsupport::StudioWidgets *form = studioForm();
    ASSERT_NE(window, nullptr);
    struct Side {
        const char *name;
        Sonarel *device;
        UIImageButton *mute;
        UIPercentSlider *slider;
        QString image;
        QString mutedImage;
        // Wraps the window's handler for this side, as the two devices have separate ones.
        std::function<void(AudioSetting)> fromDialog;
    };
    const Side sides[] = {
        {"microphone", app->micDevice(), form->inputAudioMute, form->inputAudioSlider,
         "images:input_audio#4.png", "images:input_audio_mute#4.png",
         [window](AudioSetting s) { window->onGetInputAudioSetting(s); }},
        {"speaker", app->speakerDevice(), form->outputAudioMute, form->outputAudioSlider,
         "images:output_audio#4.png", "images:output_audio_mute#4.png",
         [window](AudioSetting s) { window->onGetOutputAudioSetting(s); }},
    };
    for (const Side &side : sides) {
        SCOPED_TRACE(side.name);
        ASSERT_NE(side.device, nullptr);
        // Drops the last four characters, the ".png", before comparing. The rest still tells the
        // states apart: "images:input_audio_mute#4" does not start with "images:input_audio#4".
        auto imageIs = [&side](const QString &path) { return side.mute->imagePath().startsWith(path.left(path.size() - 4)); };

        // The dialog's values reach the device and the window's controls.
        AudioSetting s = side.device->SettingInfo();
        // Only mute and volume are changed; the other fields keep what the device reported.
        s.mute = false;
        s.volume = 0.5f;
        side.fromDialog(s);
        EXPECT_FALSE(side.device->IsMuted());
        EXPECT_FLOAT_EQ(side.device->GetVolume(), 0.5f);
        // The slider counts in percent, so a device volume of 0.5 is shown as 50.
        EXPECT_EQ(side.slider->value(), 50);
        EXPECT_FALSE(side.mute->isChecked());
        EXPECT_TRUE(imageIs(side.image)) << side.mute->imagePath().toStdString();

        // Mute and unmute by the button: the kept volume comes back.
        side.mute->click();
        EXPECT_TRUE(side.device->IsMuted());
        EXPECT_TRUE(side.mute->isChecked());
        // Muting moves the slider to 0 but leaves the device volume at 0.5. That kept value is
        // what brings the slider back to 50 on the next click.
        EXPECT_EQ(side.slider->value(), 0);
        EXPECT_FLOAT_EQ(side.device->GetVolume(), 0.5f);
        EXPECT_TRUE(imageIs(side.mutedImage)) << side.mute->imagePath().toStdString();
        side.mute->click();
        EXPECT_FALSE(side.device->IsMuted());
        EXPECT_EQ(side.slider->value(), 50);
        EXPECT_TRUE(imageIs(side.image));

        // The slider at 0 mutes; moving it up again unmutes at the new volume.
        side.slider->setValue(0);
        EXPECT_TRUE(side.device->IsMuted());
        EXPECT_TRUE(side.mute->isChecked());
        EXPECT_TRUE(imageIs(side.mutedImage));
        // A value above 0 both unmutes and sets the volume, here 70 / 100 = 0.7. The comparison
        // allows for float rounding.
        side.slider->setValue(70);
        EXPECT_FALSE(side.device->IsMuted());
        EXPECT_FALSE(side.mute->isChecked());
        EXPECT_NEAR(side.device->GetVolume(), 0.7f, 1e-4);

        // Muted in the dialog, then the window's slider moved above 0: unmuted.
        s = side.device->SettingInfo();
        s.mute = true;
        s.volume = 0.4f;
        side.fromDialog(s);
        EXPECT_TRUE(side.device->IsMuted());
        EXPECT_TRUE(side.mute->isChecked());
        // Mute wins over the volume in the display: the slider shows 0 and not 40.
        EXPECT_EQ(side.slider->value(), 0);
        side.slider->setValue(30);
        EXPECT_FALSE(side.device->IsMuted());
        EXPECT_FALSE(side.mute->isChecked());
        // The new slider position replaces the 0.4 that came from the dialog.
        EXPECT_NEAR(side.device->GetVolume(), 0.3f, 1e-4);
    }
}

// Checks that the window listens to the settings dialog. The test emits the dialog's signals
// itself, so the dialog's own input fields play no part.
TEST(MainWindowSettings, LiveSettingsDialogValuesReachDevicesAndSettings)
{
    UIMainWindow *window = studioWindow();
    Application *app = studio();
    const testsupport::StudioWidgets *form = studioForm();
    ASSERT_NE(window, nullptr);
    // Both devices start unmuted, so the muted microphone found at the end can only come from the
    // dialog's signal.
    app->micDevice()->SetMute(false);
    app->speakerDevice()->SetMute(false);

    bool seen = false;
    // Capturing by reference works because the click below returns only after the dialog is
    // closed, while these locals still exist.
    onNextModal("UILiveSettings", [&](QWidget *modal) {
        auto *dialog = qobject_cast<UILiveSettings *>(modal);
        ASSERT_NE(dialog, nullptr);
        seen = true;
        AudioSetting mic = app->micDevice()->SettingInfo();
        mic.mute = true;
        // Signals are public in Qt, which lets the test send one in the dialog's name. The
        // remaining fields come from the device, so only mute changes.
        emit dialog->input_audio_setting_value(mic);
        AudioSetting speaker = app->speakerDevice()->SettingInfo();
        speaker.volume = 0.25f;
        speaker.mute = false;
        emit dialog->output_audio_setting_value(speaker);
        MicEnhanceConfig enhance;
        enhance.noise = 2;
        enhance.aec = false;
        enhance.agcLevel = 3;
        emit dialog->mic_enhance_config_value(enhance);
        VideoSetting video;
        video.definition = 1;
        video.frameSize = QSize(1280, 720);
        video.bitrate = 3000;
        video.fps = 60;
        emit dialog->video_setting_value(video);
        // Closes with the rejected result, so the values must have taken effect when the signals
        // arrived and not on acceptance.
        dialog->done(0);
    });
    form->liveSetting->click();
    ASSERT_TRUE(seen);

    EXPECT_TRUE(app->micDevice()->IsMuted());
    EXPECT_TRUE(form->inputAudioMute->isChecked());
    EXPECT_EQ(form->inputAudioSlider->value(), 0);
    EXPECT_FALSE(app->speakerDevice()->IsMuted());
    // The volume of 0.25 sent for the speaker, shown in percent.
    EXPECT_EQ(form->outputAudioSlider->value(), 25);
    const MicEnhanceConfig stored = AppConfig::micEnhanceConfig();
    EXPECT_EQ(stored.noise, 2);
    EXPECT_FALSE(stored.aec);
    EXPECT_EQ(stored.agcLevel, 3);
    EXPECT_EQ(AppConfig::fps(), 60);
    // One frame at 60 per second: 1000000000 / 60, rounded down.
    EXPECT_EQ(app->renderThread()->frameInterval(), 16666666u);

    // Puts back a default video setting and an unmuted microphone for the tests that follow in the
    // same studio.
    window->onGetVideoSetting(VideoSetting());
    app->micDevice()->SetMute(false);
}

TEST(MainWindowSettings, ToolButtonsOutsideALiveShowOnlyTellSo)
{
    Application *app = studio();
    const testsupport::StudioWidgets *form = studioForm();
    ASSERT_NE(form, nullptr);
    // The expected message depends on this state, so the test stops here if a show is running.
    ASSERT_FALSE(app->state()->living());
    for (UIImageButton *button : {form->btnHongbao, form->btnToupiao, form->btnShangpin, form->btnLiwu,
                                  form->btnGonggao, form->btnFenxiang}) {
        SCOPED_TRACE(button->objectName().toStdString());
        // The six buttons give the same text, so a toast still visible from the previous button
        // would pass for this one's.
        for (Toast *toast : form->widgetTools->findChildren<Toast *>())
            toast->hideToast();
        button->click();
        // Looked at right after the click: outside a show, none of the buttons may open a dialog.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(waitFor([form] { return toastShows(form->widgetTools, QStringLiteral("当前不在直播中")); }));
    }
}

TEST(MainWindowSettings, TitleBarOpensFeedbackAndNetworkTest)
{
    const testsupport::StudioWidgets *form = studioForm();
    ASSERT_NE(form, nullptr);
    QString opened;
    onNextModal("UIFeedback", [&opened](QWidget *modal) {
        // Records the actual class name if the cast fails, so the comparison below reports what
        // opened.
        opened = qobject_cast<UIFeedback *>(modal) ? "feedback" : modal->metaObject()->className();
        static_cast<QDialog *>(modal)->done(0);
    });
    form->feedback->click();
    EXPECT_EQ(opened, QStringLiteral("feedback"));

    // Emptied so that a second dialog that never opens reads as an empty name and not as the first
    // one.
    opened.clear();
    onNextModal("UINetworkTest", [&opened](QWidget *modal) {
        opened = qobject_cast<UINetworkTest *>(modal) ? "network" : modal->metaObject()->className();
        static_cast<QDialog *>(modal)->done(0);
    });
    form->network->click();
    EXPECT_EQ(opened, QStringLiteral("network"));
}
