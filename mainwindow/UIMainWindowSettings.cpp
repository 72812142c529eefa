// The main window's live settings, microphone and speaker controls, show cover and
// tool buttons.
#include "mainwindow/UIMainWindow.h"

#include "ui_UIMainWindow.h"

#include "account/LiveInfoManager.h"
#include "account/ServerApi.h"
#include "account/UserInfoManager.h"
#include "config/AppConfig.h"
#include "config/DevConfig.h"
#include "diagnostics/UIFeedback.h"
#include "diagnostics/UINetworkTest.h"
#include "mainwindow/AudioDeviceControls.h"
#include "mainwindow/SceneControl.h"
#include "mainwindow/StudioContext.h"
#include "platform/graphics/RenderThread.h"
#include "platform/graphics/Texture.h"
#include "platform/sonarel/MicEnhancer.h"
#include "platform/sonarel/Sonarel.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/Util.h"
#include "scene/SceneConfig.h"
#include "ui/dialogs/UILiveToolGuide.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/Toast.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIPercentSlider.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmapCache>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

constexpr int kToastMs = 3000;
// A cover is a small picture; anything larger is not one and is not kept in memory.
constexpr qint64 kMaxCoverDownloadBytes = 10 * 1024 * 1024;
// Nor is a picture wider or taller than this, whatever its file's size.
constexpr int kMaxCoverSide = 4096;

// Passed through fromLatin1 before use, so it has to stay plain ASCII. It only narrows what the
// file dialog lists; uploadChosenCover still decodes the picked file to find out whether it is a
// picture.
const char *const kImageFilter = "Images (*.bmp *.jpg *.jpeg *.png *.gif)";

// The local file of a cover: our private temporary folder, the MD5 of the text
// (the chosen file's path for an upload, the address for a download) and ".jpg".
// Empty when the private folder is not available.
QString coverFileFor(const QString &text)
{
    const QString folder = Util::getTempPath();
    if (folder.isEmpty())
        return QString();
    // The digest is always 32 hex digits, so a path or address with slashes, or of any length,
    // becomes a valid single file name. The same text gives the same name, so a repeated upload or
    // download replaces its earlier file instead of adding another.
    const QByteArray md5 = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex();
    return folder + QLatin1Char('/') + QString::fromLatin1(md5) + QStringLiteral(".jpg");
}

// Replaces the file at path with data. The old entry is unlinked (a symbolic link is
// removed, not followed) and the new file is created exclusively, so a file planted
// under that name between the two steps makes the write fail instead of being used.
// On failure *error holds the errno value.
bool writeFreshFile(const QString &path, const QByteArray &data, int *error)
{
    const QByteArray native = QFile::encodeName(path);
    // ENOENT is the ordinary first-time case with nothing to remove. Other errors stop here, since
    // the exclusive create below would fail on the entry that is still there.
    if (::unlink(native.constData()) != 0 && errno != ENOENT) {
        *error = errno;
        return false;
    }
    // Mode 0600 limits the new file to the current user, and O_CLOEXEC keeps the descriptor out of
    // programs started while it is open.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    const char *p = data.constData();
    qint64 left = data.size();
    // write() may accept only part of the data, so the loop continues from where it stopped: with
    // 10000 bytes left and 4096 accepted, p moves on by 4096 and 5904 remain. A call interrupted
    // by a signal is repeated; other errors remove the partial file. Empty data skips the loop and
    // leaves an empty file.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            ::close(fd);
            ::unlink(native.constData());
            return false;
        }
        p += n;
        left -= n;
    }
    // Some file systems report a delayed write error only at close, so a failure here also counts
    // as a failed write and the file is removed.
    if (::close(fd) != 0) {
        *error = errno;
        ::unlink(native.constData());
        return false;
    }
    return true;
}

// Runs f on the GUI thread with the window, when the window still exists then. The
// pool tasks use this instead of touching the window (or its guard) themselves.
void onWindowThread(const QPointer<UIMainWindow> &window, std::function<void(UIMainWindow *)> f)
{
    // The application object is the receiver because it outlives the window: the queued call is
    // delivered even if the window has gone, and the guard is then tested on the GUI thread, where
    // the window is also destroyed. f is dropped unused in that case.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [window, f = std::move(f)] {
        if (window)
            f(window.data());
    }, Qt::QueuedConnection);
}

// Gives the largest rectangle with the proportions of size that fits in area, centred there. A
// 1600x900 picture in a 200x200 area at the origin scales to 200x112 and is placed at x 0, y 44.
QRect coverFitRect(const QSize &size, const QRect &area)
{
    const QSize scaled = size.scaled(area.size(), Qt::KeepAspectRatio);
    return QRect(area.left() + (area.width() - scaled.width()) / 2,
                 area.top() + (area.height() - scaled.height()) / 2, scaled.width(), scaled.height());
}

// The download of one cover: the buffer the callbacks fill and the client, which
// only the first of "finished" and "too large" deletes.
struct CoverDownload
{
    // Owned by this struct from downloadLiveCover until release() deletes it; null afterwards.
    HttpClient *client = nullptr;
    QByteArray data;
    // Set once the size limit is passed and never reset. Later chunks are then dropped, and the
    // finished callback ignores the result.
    bool refused = false;

    // Clears the member before deleting, so a second call, or one made while the delete is
    // running, finds null and does nothing. Both the finished callback and the timer of a refused
    // download may therefore call it, in either order.
    void release()
    {
        HttpClient *c = client;
        client = nullptr;
        delete c;
    }
};

} // namespace

// Wires the controls of this area to their handlers. It needs the ui widgets to exist and should
// run once per window: a second run would create the audio controls again and double the
// connections, so that one click would open two dialogs.
void UIMainWindow::setupSettingsArea()
{
    connect(ui->liveSetting, &QPushButton::clicked, this, [this] { showLiveSettings(); },
            Qt::DirectConnection);
    // The device is looked up through a function instead of being passed as a pointer, so a studio
    // or device that is set or replaced later is picked up. The function gives null while there is
    // no studio.
    inputAudio = new AudioDeviceControls([this] { return studio ? studio->micDevice : nullptr; },
                                         ui->inputAudioMute, ui->inputAudioSlider,
                                         QStringLiteral("images:input_audio#4.png"),
                                         QStringLiteral("images:input_audio_mute#4.png"), this);
    outputAudio = new AudioDeviceControls([this] { return studio ? studio->speakerDevice : nullptr; },
                                          ui->outputAudioMute, ui->outputAudioSlider,
                                          QStringLiteral("images:output_audio#4.png"),
                                          QStringLiteral("images:output_audio_mute#4.png"), this);

    // The six tools share one slot, which does not ask which of them was clicked.
    const QList<QAbstractButton *> tools{ui->btnHongbao, ui->btnToupiao, ui->btnShangpin,
                                         ui->btnLiwu,    ui->btnGonggao, ui->btnFenxiang};
    for (QAbstractButton *tool : tools)
        connect(tool, SIGNAL(clicked()), this, SLOT(onToolButtonClicked()));

    connect(ui->feedback, &QPushButton::clicked, this, [this] { showFeedback(); }, Qt::DirectConnection);
    connect(ui->network, &QPushButton::clicked, this, [this] { showNetworkTest(); }, Qt::DirectConnection);

    // The pool tasks report through these; they always arrive on the GUI thread.
    connect(this, SIGNAL(getLiveCover(const QString &, const QString &, int)), this,
            SLOT(onGetLiveCover(const QString &, const QString &, int)), Qt::QueuedConnection);
    connect(this, SIGNAL(combineExtractCover(const QString &)), this, SLOT(onCombineExtractCover(const QString &)),
            Qt::QueuedConnection);
    connect(this, SIGNAL(uploadLiveCover(const QString &)), this, SLOT(onUploadLiveCover(const QString &)),
            Qt::QueuedConnection);

    // A direct connection runs the handler in the emitting thread, and the handler touches
    // widgets, so configReady has to be emitted on the GUI thread.
    connect(&LiveInfoManager::GetInstance(), &LiveInfoManager::configReady, this,
            [this] { onLiveConfigReady(); }, Qt::DirectConnection);

    inputAudio->update();
    outputAudio->update();
}

// ---- live settings

void UIMainWindow::showLiveSettings()
{
    // The dialog is filled from the studio's state, scene and devices, so without a studio it is
    // not opened.
    if (!studio)
        return;
    AppConfig *config = AppConfig::instance();
    VideoSetting video;
    video.definition = config->value(QStringLiteral("Video/definition"), 0).toInt();
    video.frameSize = config->value(QStringLiteral("Video/frameSize"), QSize(1920, 1080)).toSize();
    video.bitrate = AppConfig::bitrate();
    video.fps = AppConfig::fps();

    const bool portrait = studio->sceneConfig && studio->sceneConfig->isPortrait();
    // With the developer tools off the dialog receives a null enhancer, even when the studio has
    // one.
    MicEnhancer *enhancer = DevConfig::showDevTools() ? studio->micEnhancer : nullptr;
    UILiveSettings dialog(this, portrait, !studio->state->living(), enhancer, AppConfig::micEnhanceConfig());
    // A missing device is represented by a default AudioSetting, so the dialog opens without a
    // microphone or speaker too.
    dialog.init(video, studio->micDevice ? studio->micDevice->SettingInfo() : AudioSetting(),
                studio->speakerDevice ? studio->speakerDevice->SettingInfo() : AudioSetting());
    centerParent(&dialog);

    // The dialog does not store values itself: the onGet handlers below save and apply them while
    // exec() is still running, so a change takes effect before the dialog closes.
    connect(&dialog, &UILiveSettings::video_setting_value, this, &UIMainWindow::onGetVideoSetting,
            Qt::DirectConnection);
    connect(&dialog, &UILiveSettings::input_audio_setting_value, this, &UIMainWindow::onGetInputAudioSetting,
            Qt::DirectConnection);
    connect(&dialog, &UILiveSettings::output_audio_setting_value, this, &UIMainWindow::onGetOutputAudioSetting,
            Qt::DirectConnection);
    connect(&dialog, &UILiveSettings::mic_enhance_config_value, this, &UIMainWindow::onGetMicEnhanceConfig,
            Qt::DirectConnection);
    // The sender outlives the dialog here. Qt drops the connection when the dialog is destroyed at
    // the end of this function, so later status changes do not reach a dead object.
    connect(studio->state, &StudioState::micEnhanceStatusChanged, &dialog, &UILiveSettings::updateMicEnhanceStatus);

    dialog.exec();
}

// Stores the chosen video values, then applies size and frame rate to a running studio. The two
// are checked independently: a bad frame rate does not hold back a good size, and the reverse.
// Without a studio the values are only stored.
void UIMainWindow::onGetVideoSetting(VideoSetting setting)
{
    AppConfig *config = AppConfig::instance();
    // Taken before the new size is stored, because both the comparison and scaleScenes() below
    // need the old size.
    const QSize before = outputFrameSize();
    config->setValue(QStringLiteral("Video/definition"), setting.definition);
    // An empty frame size or a frame rate of 0 would divide by zero further on (aspect
    // ratios, the frame interval); such values are neither stored nor applied.
    const bool sizeValid = setting.frameSize.width() > 0 && setting.frameSize.height() > 0;
    const bool fpsValid = setting.fps > 0;
    if (!sizeValid || !fpsValid)
        qWarning("[LiveSettings] refused video setting width=%d height=%d fps=%d",
                 setting.frameSize.width(), setting.frameSize.height(), setting.fps);
    if (sizeValid)
        config->setValue(QStringLiteral("Video/frameSize"), setting.frameSize);
    config->setValue(QStringLiteral("Video/bitrate"), setting.bitrate);
    if (fpsValid)
        config->setValue(QStringLiteral("Video/fps"), setting.fps);

    if (!studio)
        return;
    if (sizeValid) {
        // Sources kept at their old places on a smaller canvas would crop the picture
        // the streamer broadcasts: every scene is scaled to the new size and the
        // current one is shown again from the scaled store.
        const bool rescale = setting.frameSize != before && studio->sceneConfig && studio->renderThread;
        // The save has to come before the scaling. Done the other way round, it would write
        // positions belonging to the old canvas over the scaled ones.
        if (rescale) {
            studio->saveScene(31);
            studio->sceneConfig->scaleScenes(before, setting.frameSize);
        }
        if (studio->sceneConfig)
            studio->sceneConfig->setSceneSize(setting.frameSize);
        if (studio->renderThread) {
            // The setting holds the size in landscape order and the render thread needs it as
            // displayed: 1920x1080 becomes 1080x1920 for a portrait scene. The scene configuration
            // above receives the unswapped size.
            const bool portrait = studio->sceneConfig && studio->sceneConfig->isPortrait();
            const float w = float(setting.frameSize.width());
            const float h = float(setting.frameSize.height());
            studio->renderThread->setSceneSize(portrait ? Graphics::Vector2(h, w) : Graphics::Vector2(w, h));
        }
        // Loaded last, when the store is scaled and both the configuration and the render thread
        // have the new size. scenes() is called only for the current index it writes to its
        // argument.
        if (rescale) {
            int current = 0;
            studio->sceneConfig->scenes(&current);
            scenes->loadScene(current);
        }
    }
    // The interval is in nanoseconds with the fraction cut off: 30 frames per second gives
    // 33333333 and 60 gives 16666666.
    if (fpsValid && studio->renderThread)
        studio->renderThread->setFrameInterval(quint64(1e9 / setting.fps));
}

// Applies the dialog's microphone values to the device and then refreshes the main window's mute
// button and slider, which would otherwise keep showing the old state. Without a microphone
// nothing happens.
void UIMainWindow::onGetInputAudioSetting(AudioSetting setting)
{
    if (!studio || !studio->micDevice)
        return;
    studio->micDevice->UpdateDeviceSetting(setting, setting.volume, setting.mute);
    studio->micDevice->SetMute(setting.mute);
    studio->micDevice->SetVolume(setting.volume);
    inputAudio->update();
}

// The speaker's counterpart of onGetInputAudioSetting, with the same order: device first, then the
// main window's controls.
void UIMainWindow::onGetOutputAudioSetting(AudioSetting setting)
{
    if (!studio || !studio->speakerDevice)
        return;
    studio->speakerDevice->UpdateDeviceSetting(setting, setting.volume, setting.mute);
    studio->speakerDevice->SetMute(setting.mute);
    studio->speakerDevice->SetVolume(setting.volume);
    outputAudio->update();
}

// The values are stored even when there is no studio or enhancer to take them; a running enhancer
// receives them at once.
void UIMainWindow::onGetMicEnhanceConfig(MicEnhanceConfig config)
{
    AppConfig *settings = AppConfig::instance();
    settings->setValue(QStringLiteral("Audio/enhanceNoise"), config.noise);
    settings->setValue(QStringLiteral("Audio/enhanceAec"), config.aec);
    settings->setValue(QStringLiteral("Audio/enhanceAgcLevel"), config.agcLevel);
    if (studio && studio->micEnhancer)
        studio->micEnhancer->SetConfig(config);
}

// ---- microphone and speaker controls

// ---- tool buttons and the title bar's dialogs

void UIMainWindow::onToolButtonClicked()
{
    // Created on the first click and reused afterwards, so repeated clicks do not pile up toast
    // widgets.
    if (!toolToast)
        toolToast = new Toast(ui->widgetTools, false);
    // During a live show each tool opens the same guide, and exec() holds this function until it
    // is closed. The toast below is for the time outside a show.
    if (studio && studio->state->living()) {
        UILiveToolGuide guide(this);
        guide.exec();
        return;
    }
    toolToast->showToast(QStringLiteral("当前不在直播中"), kToastMs, Toast::Center, QColor(18, 18, 18, 178),
                         Qt::white);
}

void UIMainWindow::showFeedback()
{
    UIFeedback dialog(this);
    // The dialog's status messages appear as toasts of the main window, which remains after the
    // dialog has closed.
    connect(&dialog, &UIFeedback::reportStatus, this, &UIMainWindow::showToast);
    dialog.exec();
}

void UIMainWindow::showNetworkTest()
{
    UINetworkTest dialog(this);
    dialog.exec();
}

// ---- the show cover

void UIMainWindow::onUploadCoverClicked()
{
    const QString dir = AppConfig::uploadImageDir();
    const QString path = QFileDialog::getOpenFileName(this, QString(), dir, QString::fromLatin1(kImageFilter));
    // An empty path means the dialog was cancelled; the current cover and the remembered folder
    // stay as they are.
    if (path.isEmpty())
        return;
    uploadChosenCover(path);
}

// First half of an upload: remembers the folder, then converts the picture to a JPEG file on a
// pool thread and hands its path to onUploadLiveCover through the uploadLiveCover signal. The
// folder is remembered even if the file turns out not to be a picture.
void UIMainWindow::uploadChosenCover(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (folder != AppConfig::uploadImageDir())
        AppConfig::instance()->setValue(QStringLiteral("App/uploadImageDir"), folder);

    QPointer<UIMainWindow> window(this);
    // Decoding and encoding a large picture can take long enough to freeze the window, so both run
    // in the pool. The task captures only the guard and the path, not this.
    QThreadPool::globalInstance()->start([window, path] {
        const QImage image(path);
        if (image.isNull()) {
            qCritical("invalid picture upload");
            return;
        }
        const QString file = coverFileFor(path);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        int error = 0;
        // The order matters: the JPEG is first encoded completely in memory, and the file is
        // touched only if that worked, so a failed conversion leaves an earlier file of that name
        // alone.
        if (file.isEmpty() || !image.save(&buffer, "jpg") || !writeFreshFile(file, jpeg, &error)) {
            qCritical("convert to jpg failed");
            return;
        }
        onWindowThread(window, [file](UIMainWindow *w) { emit w->uploadLiveCover(file); });
    });
}

// Second half of an upload: sends the file to the server and, on success, downloads the cover from
// the address in the reply. What the window shows is therefore the server's picture, not the local
// file.
void UIMainWindow::onUploadLiveCover(QString path)
{
    UserInfoManager *users = studio ? studio->userInfoManager : nullptr;
    QPointer<UIMainWindow> self(this);
    ServerApi::LiveApi::UploadLiveCover(
        path, QString(), users ? users->authParam() : ServerApi::AuthParam(),
        [self](const std::shared_ptr<ServerApi::BaseResponse> &response) {
            // The reply can arrive after the window was closed, so the guard is tested before any
            // member is used.
            if (!self)
                return;
            // dynamic_cast gives null for a missing response as well as for one of another type,
            // so the single test below covers both. Only HTTP statuses 200 to 299 count as
            // success.
            auto *reply = dynamic_cast<ServerApi::UploadLiveCoverResponse *>(response.get());
            if (!reply || reply->error != HttpClient::NoError || reply->httpStatus < 200 || reply->httpStatus > 299) {
                qCritical("upload live cover failed");
                self->showToast(QStringLiteral("上传失败，请重试"));
                return;
            }
            // Address and type are recorded at once, while the picture changes only when the
            // download has ended and onGetLiveCover has run. With an empty address no download
            // starts and the shown picture stays.
            self->coverUrl = reply->cover;
            self->coverType = CoverUploaded;
            if (!reply->cover.isEmpty())
                self->downloadLiveCover(reply->cover, CoverUploaded, self->ui->cover->size());
        });
}

// Follows the same path as onUploadLiveCover with three differences: it passes the stream name
// along, records the cover as CoverLivePicture, and reports a failure only in the log, without a
// toast.
void UIMainWindow::onCombineExtractCover(const QString &fileName)
{
    UserInfoManager *users = studio ? studio->userInfoManager : nullptr;
    QPointer<UIMainWindow> self(this);
    ServerApi::LiveApi::UploadLiveCover(
        fileName, LiveInfoManager::GetInstance().streamName,
        users ? users->authParam() : ServerApi::AuthParam(),
        [self, fileName](const std::shared_ptr<ServerApi::BaseResponse> &response) {
            if (!self || !response)
                return;
            auto *reply = dynamic_cast<ServerApi::UploadLiveCoverResponse *>(response.get());
            if (!reply || reply->error != HttpClient::NoError || reply->httpStatus < 200 || reply->httpStatus > 299) {
                qCritical("failed to apply extract cover name:%s", fileName.toUtf8().constData());
                return;
            }
            self->coverUrl = reply->cover;
            self->coverType = CoverLivePicture;
            if (!reply->cover.isEmpty())
                self->downloadLiveCover(reply->cover, CoverLivePicture, self->ui->cover->size());
        });
}

// Fetches a cover in three stages: the client's callbacks collect the bytes in memory, a pool task
// writes them to a file, and the getLiveCover signal brings the path to onGetLiveCover. On an
// error, a status other than 200 or a refused download, the chain ends and the shown cover stays.
void UIMainWindow::downloadLiveCover(QString url, CoverType type, QSize coverRect)
{
    Q_UNUSED(coverRect);
    // Both callbacks and the timer hold a share of this object, so the buffer and the flag live
    // until the last of them is gone, whichever runs last.
    auto download = std::make_shared<CoverDownload>();
    download->client = new HttpClient(url);
    QPointer<UIMainWindow> window(this);
    download->client->download(
        nullptr,
        [download](const QByteArray &chunk) {
            if (download->refused)
                return;
            // Tested before appending, so the buffer never exceeds the limit of 10485760 bytes.
            // With 10485000 bytes held, a chunk of 760 is still accepted and one of 761 is
            // refused.
            if (download->data.size() + chunk.size() > kMaxCoverDownloadBytes) {
                download->refused = true;
                download->data = QByteArray();
                qWarning("[Cover] download refused over limit bytes=%lld", kMaxCoverDownloadBytes);
                // Not from inside the client's own data delivery.
                QTimer::singleShot(0, [download] { download->release(); });
                return;
            }
            download->data.append(chunk);
        },
        [download, window, url, type](HttpClient::Error error, int httpStatus) {
            // Comes before the checks so that the client is deleted on failure too. After a
            // refusal the timer may have done this already, and the call then has no effect.
            download->release();
            if (download->refused || error != HttpClient::NoError || httpStatus != 200 || !window)
                return;
            // The bytes are moved, not copied, out of the download object. The pool task shares
            // ownership, so they stay valid after this callback has returned.
            auto bytes = std::make_shared<QByteArray>(std::move(download->data));
            QThreadPool::globalInstance()->start([window, bytes, url, type] {
                const QString file = coverFileFor(url);
                int code = 0;
                if (file.isEmpty() || !writeFreshFile(file, *bytes, &code)) {
                    qCritical("failed to save live cover:%s code:%d", file.toUtf8().constData(), code);
                    return;
                }
                onWindowThread(window, [url, file, type](UIMainWindow *w) {
                    emit w->getLiveCover(url, file, int(type));
                });
            });
        });
}

// Last stage of a download, on the GUI thread: decodes the saved file and updates the cover and
// its label. If decoding fails, coverImage stays null, which makes paintCover draw the default
// picture and the label offer an upload instead of a change.
void UIMainWindow::onGetLiveCover(const QString &url, const QString &path, int type)
{
    Q_UNUSED(url);
    Q_UNUSED(type);
    coverPath = path;
    coverImage = QImage();
    bool shown = false;
    if (!path.isEmpty()) {
        // Decoded only within bounds: a small file may declare a huge picture.
        coverImage = Graphics::Texture2D::decodeFile(path, kMaxCoverSide);
        if (coverImage.isNull())
            qCritical("Failed to load cover image:%s", path.toUtf8().constData());
        else
            shown = true;
    }
    ui->cover->update();
    if (uploadCoverLabel)
        uploadCoverLabel->setText(shown ? QStringLiteral("更换封面") : QStringLiteral("上传封面"));
}

// Takes over the room's configured cover. An empty address is passed on as well, since
// setLiveCover then clears the old picture. The network button is only ever shown here, not hidden
// again.
void UIMainWindow::onLiveConfigReady()
{
    const LiveInfoManager &room = LiveInfoManager::GetInstance();
    setLiveCover(room.defaultCover, CoverLiveConfig);
    if (room.speedTest)
        ui->network->show();
}

// Draws a translucent rounded background and the cover centred on it. Returns true only if a
// picture was drawn; false means a widget without area or no usable picture. It paints directly on
// ui->cover, so Qt requires the call to come from within that widget's paint event.
bool UIMainWindow::paintCover()
{
    QWidget *widget = ui->cover;
    QPainter painter(widget);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 76));
    painter.drawRoundedRect(widget->rect(), 8, 8);

    const qreal dpr = widget->devicePixelRatioF();
    // The picture is scaled to physical pixels so that it stays sharp on high-density screens: a
    // 200x100 widget at ratio 1.5 needs 300x150.
    const QSize device(qRound(widget->width() * dpr), qRound(widget->height() * dpr));
    const int dprKey = int(dpr * 1000);
    if (device.isEmpty())
        return false;

    QPixmap pixmap;
    if (coverImage.isNull()) {
        const QPixmap picture(hiDpiImagePath(QStringLiteral("images:cover.png")));
        if (!picture.isNull()) {
            // The size and ratio are part of the key, so a resize or a move to another screen
            // makes a new entry instead of stretching an old one. A ratio of 1.5 enters as 1500.
            const QString key = QStringLiteral("default_cover_%1x%2_dpr%3")
                                    .arg(device.width()).arg(device.height()).arg(dprKey);
            if (!QPixmapCache::find(key, &pixmap)) {
                pixmap = picture.scaled(device, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                pixmap.setDevicePixelRatio(dpr);
                QPixmapCache::insert(key, pixmap);
            }
        }
    } else {
        // cacheKey() identifies the image's contents, so a newly loaded cover does not find the
        // scaled pixmap of the previous one.
        const QString key = QStringLiteral("cover_%1_%2x%3_dpr%4")
                                .arg(coverImage.cacheKey()).arg(device.width()).arg(device.height()).arg(dprKey);
        if (!QPixmapCache::find(key, &pixmap)) {
            pixmap = QPixmap::fromImage(coverImage.scaled(device, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            // Set before the pixmap goes into the cache, so that a later hit comes back with the
            // right ratio already in place.
            pixmap.setDevicePixelRatio(dpr);
            QPixmapCache::insert(key, pixmap);
        }
    }
    if (pixmap.isNull())
        return false;
    // Back to the widget's logical units for placement. In a 200x100 widget at ratio 1.5, a square
    // cover is scaled to 150x150 pixels, which is 100x100 logical, and is drawn from x 50.
    const QSize logical(qRound(pixmap.width() / dpr), qRound(pixmap.height() / dpr));
    painter.drawPixmap(coverFitRect(logical, widget->rect()), pixmap);
    return true;
}

// Records the cover's address and type and starts its download; the old picture stays visible
// until the new one is decoded.
void UIMainWindow::setLiveCover(const QString &url, int type)
{
    coverUrl = url;
    coverType = type;
    if (!url.isEmpty()) {
        downloadLiveCover(url, CoverType(type), ui->cover->size());
        return;
    }
    // Only an empty address from the live configuration removes the picture. With another type, an
    // empty address changes just the recorded values and leaves the display alone.
    if (type == CoverLiveConfig) {
        qInfo("clear cover by history config");
        coverImage = QImage();
        ui->cover->update();
        if (uploadCoverLabel)
            uploadCoverLabel->setText(QStringLiteral("上传封面"));
    }
}
