/*
 * Builds the process-wide services, signs the user in, opens the studio and takes it down again.
 * The constructor wires settings, network, browser engine and hooks around m_studio, the set of
 * shared pointers that the window and the hooks read. startSignIn then begins the login, and each
 * later status arrives in onLoginFinished, which retries, prompts, opens the login dialog or
 * builds the studio, at first start behind an update check with a time limit. createMainWindow
 * sets up renderer and audio before the window; shutdownDevices saves and frees them once, before
 * the destructor removes the rest.
 */
#include "app/Application.h"

#include "account/AccountHooks.h"
#include "account/ServerApi.h"
#include "account/UserAgent.h"
#include "account/UserInfoManager.h"
#include "app/CrashReporter.h"
#include "app/NativeEventFilter.h"
#include "app/SingleInstanceGuard.h"
#include "app/WaylandNotice.h"
#include "config/AppConfig.h"
#include "config/DevConfig.h"
#include "config/Logging.h"
#include "config/ServiceConfig.h"
#include "core/CAudioIOManager.h"
#include "core/Singleton.h"
#include "core/updater/JsonUpdater.h"
#include "diagnostics/Pingback.h"
#include "mainwindow/UIMainWindow.h"
#include "platform/graphics/InputSource.h"
#include "platform/graphics/RenderThread.h"
#include "platform/os/osinfo/OsInfo.h"
#include "platform/sonarel/MicEnhancer.h"
#include "platform/sonarel/Sonarel.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/LogWrapper.h"
#include "platform/utility/NetworkMonitor.h"
#include "platform/utility/TlsTrust.h"
#include "platform/utility/Util.h"
#include "platform/vellumor/Vellumor.h"
#include "scene/SceneConfig.h"
#include "sources/camera/Ocellix.h"
#include "sources/capture/CaptureSource.h"
#include "sources/image/Pictora.h"
#include "ui/dialogs/UISplashScreen.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/UIMessageBox.h"
#include "web/UILogin.h"
#include "web/WebHooks.h"
#include "web/WebRuntime.h"
#include "quillon/BuildInfo.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// Automatic attempts after a network error before the user is asked.
constexpr int kAutoLoginRetries = 1;
constexpr int kAutoLoginRetryDelayMs = 1000;
constexpr int kDefaultUpdateGateMs = 10000;

} // namespace

Application *Application::instance()
{
    return qobject_cast<Application *>(QCoreApplication::instance());
}

int Application::updateGateTimeoutMs()
{
    // A missing, non-numeric, zero or negative setting falls back to 10 seconds, so the gate can't
    // be switched off by the setting.
    bool ok = false;
    const int ms = ServiceConfig::value(QStringLiteral("Update/gateTimeoutMs")).toInt(&ok);
    return ok && ms > 0 ? ms : kDefaultUpdateGateMs;
}

Application::Application(int &argc, char **argv)
    : QtSingleApplication(argc, argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // The system's name and version as the reports and request headers give them.
    int osMajor = 0, osMinor = 0, osMicro = 0;
    OsInfo::kernelVersion(&osMajor, &osMinor, &osMicro);
    qInfo("os: %s %d.%d.%d, version: %s, channel: %lld, commandLine: \"%s\"",
          OsInfo::osName().toUtf8().constData(), osMajor, osMinor, osMicro,
          BuildInfo::kVersion, BuildInfo::kChannelNumber, args.join(QLatin1Char('|')).toUtf8().constData());

    initialize(QString::fromLatin1(kAppId));
    m_guard = new SingleInstanceGuard(*this, this);
    connect(m_guard, &SingleInstanceGuard::forceQuitRequested, this, [this] { m_state.setForceQuit(true); });

    // The launcher's name (ZyOrvenna.desktop): a taskbar matches the windows to it.
    setDesktopFileName(QString::fromLatin1(kAppId));
    // Every window and dialog, not only the two that name their own.
    setWindowIcon(studioIcon());
    // The main window is hidden after a log-out and the splash comes and goes; without this Qt
    // could end the program when the last visible window closes.
    setQuitOnLastWindowClosed(false);
    setEffectEnabled(Qt::UI_AnimateCombo, false);
    setEffectEnabled(Qt::UI_AnimateTooltip, false);
    QDir::addSearchPath(QStringLiteral("images"), Util::getResourcePath() + QStringLiteral("/images"));

    // The user agent names the browser engine's version, so that provider comes first.
    AccountHooks::setChromeVersionProvider([] { return Vellumor::GetChromeVersion(); });
    AccountHooks::setCrashReporterUser([](const QString &id) { setCrashReportUser(id); });
    AccountHooks::setBrowserCookieSetter(
        [](const QString &domain, const AccountHooks::CookieTable &cookies, bool secureOnly) {
            Vellumor::SetDefaultCookie(domain, cookies, true, secureOnly);
        });
    AccountHooks::setBrowsersLoginNotifier([](bool signedIn) { notifyBrowsersLoginChanged(signedIn); });
    // Before the first TLS link: what the HTTP clients, the browser engine, the push and
    // the player trust beyond the system's store.
    TlsTrust::setExtraCaFile(ServiceConfig::value(QStringLiteral("Tls/extraCaFile")));
    HttpClient::setUserAgent(buildUserAgent());
    // Either setting alone is enough to turn the system proxy on.
    HttpClient::setUseSystemProxy(DevConfig::useSystemProxy() || AppConfig::useSystemProxy());
    HttpClient::initManagerForThread();
    HttpClient::setDefaultMaxReplyBytes(ServiceConfig::maxReplyBytes());
    // The test environment's address rewrites are settings (TestRewrite/sourceN and
    // targetN), so no service address is built into the program.
    if (DevConfig::passportTest()) {
        // A pair counts only when both halves are set. A gap in the numbering is skipped and
        // doesn't end the search, so source1 and source5 may be used without those in between.
        for (int n = 1; n <= 12; ++n) {
            const QString from = ServiceConfig::value(QStringLiteral("TestRewrite/source%1").arg(n));
            const QString to = ServiceConfig::value(QStringLiteral("TestRewrite/target%1").arg(n));
            if (!from.isEmpty() && !to.isEmpty())
                HttpClient::addUrlMap(from, to);
        }
    }

    initCefMainApp(this, nullptr, Util::makeCefLogFile(), Util::getResourcePath() + QStringLiteral("/webpage"));

    m_studio.state = &m_state;
    m_studio.saveScene = [this](int flags) { saveScene(flags); };
    m_studio.userInfoManager = new UserInfoManager();
    m_pingback = new Pingback(m_studio.userInfoManager);
    m_studio.networkMonitor = new NetworkMonitor(this);
    m_studio.networkMonitor->start();
    m_studio.logUploadManager = new LogUploadManager(this, this);

    WebHooks &hooks = webHooks();
    // These hooks capture this and read the m_studio field at the time of the call, not now. They
    // therefore follow later changes, such as the null the destructor puts into logUploadManager
    // and networkMonitor.
    hooks.userInfoManager = [this] { return m_studio.userInfoManager; };
    hooks.logUploadManager = [this] { return m_studio.logUploadManager; };
    hooks.networkMonitor = [this] { return m_studio.networkMonitor; };
    hooks.deviceUid = [] { return qint64(UserInfoManager::deviceUid()); };
    hooks.loadGid = [this] { return m_studio.userInfoManager->gid(); };
    hooks.requestGid = [this] { m_studio.userInfoManager->getGidInfo([](const QJsonObject &) {}); };
    hooks.pingback = [](const QString &type, int stype, const QJsonObject &memo) {
        if (Pingback *p = Pingback::instance())
            p->send(type, stype, memo);
    };
    // Copied field by field into the web side's own struct, so a field added to
    // ServerApi::AuthParam reaches the pages only when it is added here too.
    hooks.authParam = [this] {
        const ServerApi::AuthParam a = m_studio.userInfoManager->authParam();
        WebAuthParam w;
        w.appid = a.appid;
        w.passport = a.passport;
        w.token = a.token;
        w.gid = a.gid;
        w.sver = a.sver;
        w.ua = a.ua;
        w.poid = a.poid;
        w.plat = a.plat;
        return w;
    };

    // A missing style sheet is logged and the start goes on with the default look.
    QFile qss(QStringLiteral(":/qss/app.qss"));
    if (qss.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(qss.readAll()));
    else
        qCritical("FATAL failed to open app.qss %s", qss.errorString().toUtf8().constData());
    loadFonts();
    setupUpdater();

    // Every way out of the event loop (the login dialog after a log-out, "/ForceQuit"
    // while the studio is hidden, the sign-in prompt) saves the scene and the audio
    // settings; shutdownDevices runs its work only once.
    connect(this, &QCoreApplication::aboutToQuit, this, [this] {
        // Without a main window there is nothing to save, and after a normal close shutdownDevices
        // has already run and set exiting.
        if (m_mainWindow && !m_state.exiting())
            shutdownDevices();
    });
}

Application::~Application()
{
    // This also runs when the single-instance check ends the process before the sign-in. Window
    // and splash are null then, and deleting null does nothing.
    m_state.setDestroying(true);
    // The Application is this object's parent and would delete it only in the base destructor,
    // after the browser engine and the log are closed. The explicit delete moves it ahead of both
    // and takes it off the child list, so it isn't deleted twice. The same holds for
    // networkMonitor below.
    delete m_studio.logUploadManager;
    m_studio.logUploadManager = nullptr;
    shutdownCefMainApp();
    LogWrapper::Uninit();
    sentry_close();
    delete m_studio.networkMonitor;
    m_studio.networkMonitor = nullptr;
    delete m_pingback;
    m_pingback = nullptr;
    delete m_splash;
    m_splash = nullptr;
    delete m_mainWindow;
    m_mainWindow = nullptr;
}

void Application::setupUpdater()
{
    // Name, version, address and key are all set before setInstance makes the updater reachable
    // for others. m_updater must exist before the first sign-in result, because onLoginFinished
    // asks it for its status.
    auto *u = new updater::JsonUpdater();
    u->setAppName(QString::fromLatin1(kAppId));
    u->setLocalVersion(QString::fromLatin1(BuildInfo::kVersion));
    u->setManifestUrl(QUrl(ServerApi::OtherApi::GetUpdateManifestUrl(QString::fromLatin1(BuildInfo::kChannelId),
                                                                      QString::fromLatin1(BuildInfo::kVersion))));
    u->setTrustedPublicKey(ServiceConfig::value(QStringLiteral("Update/publicKey")));
    m_updater = u;
    Updater::setInstance(u);
}

void Application::loadFonts()
{
    const QDir dir(Util::getResourcePath() + QStringLiteral("/fonts"));
    const QStringList files = dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files);
    int loaded = 0;
    for (const QString &file : files) {
        // addApplicationFont gives -1 on failure; a bad font is logged and the rest still load.
        if (QFontDatabase::addApplicationFont(dir.filePath(file)) < 0)
            qWarning("[Fonts] cannot load font=%s", file.toUtf8().constData());
        else
            ++loaded;
    }
    qInfo("[Fonts] loaded=%d folder=%s", loaded, qUtf8Printable(dir.path()));
}

int Application::ensureSingleInstance()
{
    // Zero means go on. Any other value is passed by startStudio to the caller as the exit code,
    // before a sign-in starts.
    const int result = m_guard->ensureSingleInstance();
    m_singleInstanceHandle = m_guard->singleInstanceHandle();
    return result;
}

void Application::onSecondaryMessage(const QString &message)
{
    m_guard->onSecondaryMessage(message);
}

void Application::releaseSingleInstance()
{
    m_guard->releaseSingleInstance();
    m_singleInstanceHandle = 0;
}

bool Application::autoLogin()
{
    // The return value tells whether an attempt was started. The callback only logs and hides the
    // splash; what happens next is decided in onLoginFinished, which gets the status through the
    // loginStatusChanged signal. On a network error the splash stays, since a retry or a prompt on
    // top of it follows.
    return m_studio.userInfoManager->autoLogin(
        0,
        [this](LoginStatus status, const LoginError &error) {
            qInfo("Application::autoLogin finished status=%d errorStep=%d errorCode=%d message='%s'",
                  int(status), error.errorStep, error.errorCode, error.message.toUtf8().constData());
            if (m_splash && status != LoginStatus::NetworkError)
                m_splash->hide();
        },
        true);
}

void Application::startSignIn()
{
    // The connection is made after this call, so a status emitted inside it doesn't reach
    // onLoginFinished. When no attempt was started, the NeedLogin call at the end takes its place
    // and opens the dialog.
    const bool started = autoLogin();
    m_loginConnection = connect(m_studio.userInfoManager, &UserInfoManager::loginStatusChanged, this,
                                &Application::onLoginFinished, Qt::DirectConnection);
    delete m_splash;
    m_splash = new UISplashScreen();
    if (started)
        m_splash->show();
    else
        onLoginFinished(LoginStatus::NeedLogin);
}

void Application::requestStudioData()
{
    // Both requests use the signed-in user's data, so this is called only after a successful
    // sign-in.
    ServerApi::LiveApi::GetLiveStartConfig(m_studio.userInfoManager->authParam());
    if (UserInfo *info = m_studio.userInfoManager->userInfo())
        ServerApi::OtherApi::GetOutLiveCurrent(info->loginId);
}

// The window comes up where the splash was: hidden until it is painted, then the
// splash goes.
void Application::showMainWindowOverSplash()
{
    // Opacity goes to zero only when a splash will bring it back below; without one the window
    // would stay invisible.
    if (m_splash)
        m_mainWindow->setWindowOpacity(0.0);
    m_mainWindow->show();
    if (m_splash) {
        m_splash->finish(m_mainWindow);
        delete m_splash;
        m_splash = nullptr;
        m_mainWindow->setWindowOpacity(1.0);
    }
}

void Application::showMainWindowAgain()
{
    showMainWindowOverSplash();
    // Repeated here for the case without a splash, where the call above leaves the opacity as it
    // was.
    m_mainWindow->setWindowOpacity(1.0);
    // The log-out took the window away from the guard; a second start must find it again.
    m_guard->setMainWindow(m_mainWindow);
    requestStudioData();
    m_studio.logUploadManager->recoverAfterLogin(m_studio.logUploadManager->currentIdentity());
}

void Application::openLoginDialog(bool watchUpdater)
{
    // watchUpdater is true for the dialog at first start and false for the one after a log-out.
    // The splash is brought up again as soon as the user's login begins, to cover the wait for its
    // result.
    auto *login = new UILogin(m_studio.userInfoManager, watchUpdater);
    connect(login, &UILogin::loginStarted, this, [this] {
        if (m_splash)
            m_splash->show();
    }, Qt::DirectConnection);
}

void Application::onLoginFinished(LoginStatus status)
{
    // Moves the program from one sign-in state to the next. It may be entered again while an
    // earlier call is still open, because the prompt below runs its own event loop;
    // m_buildingStudio and m_networkPromptShowing keep a second studio or a second prompt from
    // being started meanwhile.
    switch (status) {
    case LoginStatus::Success:
        m_autoLoginRetryCount = 0;
        // The window survives a log-out, so a new sign-in shows the old one, with its renderer and
        // devices, and doesn't build another.
        if (m_mainWindow) {
            showMainWindowAgain();
        } else if (m_buildingStudio) {
            // A second success while the update gate still holds the first one.
            qInfo("[Application] sign-in success while the studio is being built");
        } else if (m_updater->getStatus() != Updater::NotChecked) {
            // An updater that already has a status needs no gate, so the studio is built at once.
            createMainWindow();
            requestStudioData();
        } else {
            // Stays set until createMainWindow clears it, so successes that arrive during the wait
            // only get logged.
            m_buildingStudio = true;
            checkUpdateThen([this] {
                // Up to the whole gate time has passed since the request, so the state is checked
                // again before building.
                if (m_mainWindow || m_state.exiting())
                    return;
                createMainWindow();
                requestStudioData();
            });
        }
        break;
    case LoginStatus::NetworkError:
        // A further network error can arrive while box.exec() is running; the prompt on screen
        // already covers it.
        if (m_networkPromptShowing)
            return;
        // The first failure finds count 0, raises it to 1 and tries again after 1000 ms. The
        // second finds 1 < 1 false and falls through to the prompt. With a main window present
        // there is no silent retry.
        if (!m_mainWindow && m_autoLoginRetryCount < kAutoLoginRetries) {
            ++m_autoLoginRetryCount;
            qWarning("Application::onLoginFinished network error, retry auto login %d/%d after %dms",
                     m_autoLoginRetryCount, kAutoLoginRetries, kAutoLoginRetryDelayMs);
            QTimer::singleShot(kAutoLoginRetryDelayMs, this, [this] {
                // Another sign-in may have opened the studio during the delay, and a new attempt
                // would disturb it.
                if (m_mainWindow)
                    return;
                qInfo("Application::onLoginFinished retry auto login");
                autoLogin();
            });
            return;
        }
        qWarning("Application::onLoginFinished network error, show prompt after retryCount=%d/%d",
                 m_autoLoginRetryCount, kAutoLoginRetries);
        m_networkPromptShowing = true;
        {
            UIMessageBox box(m_splash, {QStringLiteral("登录请求超时，请稍后重试")},
                             QStringLiteral("重试"), QStringLiteral("退出"));
            const int choice = box.exec();
            // Cleared before autoLogin, so that a failure of the new attempt can show the prompt
            // again.
            m_networkPromptShowing = false;
            if (choice == 1) {
                // Set to the limit, not to 0: the user asked for this attempt, and if it fails too
                // the prompt returns at once, without a silent retry first.
                m_autoLoginRetryCount = 1;
                autoLogin();
            } else {
                qInfo("[Application] quit from the sign-in prompt");
                if (m_mainWindow)
                    m_mainWindow->close(); // saves the scene and the devices first
                else
                    QCoreApplication::quit();
            }
        }
        break;
    case LoginStatus::LoggedOut:
        m_autoLoginRetryCount = 0;
        // Hidden and not deleted, since the Success branch shows this same window again. The
        // renderer and the audio devices also stay as they are.
        if (m_mainWindow)
            m_mainWindow->hide();
        // A second start now shows the login dialog, not the hidden studio.
        m_guard->setMainWindow(nullptr);
        // The new splash isn't shown yet; it waits for loginStarted and also serves as parent for
        // the network prompt.
        delete m_splash;
        m_splash = new UISplashScreen();
        openLoginDialog(false);
        break;
    case LoginStatus::NeedLogin:
        m_autoLoginRetryCount = 0;
        openLoginDialog(true);
        break;
    }
}

void Application::checkUpdateThen(std::function<void()> then)
{
    // The connection handle is known only after connect returns, yet the slot has to disconnect
    // itself; the shared holder lets the lambda reach a value filled in later. The shared flag is
    // common to all copies of the lambda, so whichever of signal and timer comes first runs then,
    // and the other finds done set.
    auto holder = std::make_shared<QMetaObject::Connection>();
    auto done = std::make_shared<bool>(false);
    auto once = [holder, done, then] {
        if (*done)
            return;
        *done = true;
        QObject::disconnect(*holder);
        then();
    };
    *holder = connect(m_updater, &Updater::statusChanged, m_updater, [once](Updater::Status) { once(); });
    // A silent update server must not keep the studio closed.
    QTimer::singleShot(updateGateTimeoutMs(), this, [once, done] {
        if (!*done)
            qInfo("[Update] gate timeout, studio opens without an update status");
        once();
    });
    // Called last, after signal and timer are in place, so that a status reported from inside this
    // call is not missed. Whatever the status is, it opens the gate.
    m_updater->checkUpdate();
}

void Application::createMainWindow()
{
    // Renderer and audio come first because the window is given m_studio and may use them from its
    // constructor on.
    m_buildingStudio = false;
    setupRender();
    setupDevices();
    delete m_mainWindow;
    m_mainWindow = new UIMainWindow(&m_studio);
    // Closing the window is the usual way to shutdownDevices; aboutToQuit covers the exits that
    // don't close it.
    connect(m_mainWindow, &UIMainWindow::closed, this, &Application::shutdownDevices);
    showMainWindowOverSplash();
    centerOnPrimaryScreen(m_mainWindow);
    bringToTop(m_mainWindow);
    m_guard->setMainWindow(m_mainWindow);
    m_mainWindow->showUpdateTips();
    m_studio.logUploadManager->recoverAfterLogin(m_studio.logUploadManager->currentIdentity());

    // Created anew with each studio and removed in shutdownDevices, as its two signals lead to the
    // render thread.
    m_nativeEventFilter = new NativeEventFilter();
    m_nativeEventFilter->registerNotifications();
    connect(m_nativeEventFilter, &NativeEventFilter::deviceChanged, this, &Application::onDeviceChanged);
    connect(m_nativeEventFilter, &NativeEventFilter::apmResumeAutomatic, this, &Application::onApmResumed);
    installNativeEventFilter(m_nativeEventFilter);
    qInfo("[Application] main window shown");
    WaylandNotice::showOnce(m_mainWindow);
}

void Application::setupRender()
{
    m_studio.sceneConfig = new SceneConfig(this);
    // Registered before the render thread is created, so it doesn't start with a kind of source
    // still unknown.
    Graphics::InputSource::addPrototype<Pictora>(QStringLiteral("Pictora"));
    Graphics::InputSource::addPrototype<Ocellix>(QStringLiteral("Ocellix"));
    Graphics::InputSource::addPrototype<Spectrel>(QStringLiteral("Spectrel"));

    QSize size = AppConfig::frameSize();
    // A portrait scene swaps the sides: 1920 x 1080 becomes 1080 x 1920.
    if (m_studio.sceneConfig->isPortrait())
        size.transpose();
    int fps = AppConfig::fps();
    if (fps <= 0) {
        qWarning("[Render] Video/fps=%d unusable, 30 taken", fps);
        fps = 30;
    }
    Graphics::StartupParams params;
    params.programFolder = applicationDirPath();
    // Takes the id of the calling thread, so this method has to run on the GUI thread.
    params.guiThreadId = quint64(reinterpret_cast<quintptr>(QThread::currentThreadId()));
    params.width = float(size.width());
    params.height = float(size.height());
    // Nanoseconds per frame with the fraction dropped: 30 fps gives 33333333. The check above
    // keeps a zero or negative rate out of this division.
    params.frameInterval = quint64(1000000000.0 / double(fps));
    // Seconds to nanoseconds in 64 bits; 3 seconds would already be too much for a 32-bit int.
    params.profileInterval = qint64(DevConfig::renderProfileIntervalSeconds()) * 1000000000LL;
    m_studio.renderThread = new Graphics::RenderThread(this, params);
}

void Application::setupDevices()
{
    // Made before both devices, which keep working with this pointer, and deleted after them in
    // shutdownDevices.
    m_studio.micEnhancer = new MicEnhancer(DevConfig::micEnhanceDebugOptions());
    m_studio.micEnhancer->SetConfig(AppConfig::micEnhanceConfig());
    QPointer<Application> app(this);
    m_studio.micEnhancer->SetStatusCallback([app] {
        if (!app)
            return;
        // The signal is queued to the Application's own thread instead of being emitted inside the
        // enhancer's callback. Time passes until it is delivered, so both the Application and the
        // enhancer are checked again there; shutdownDevices sets the enhancer to null.
        QMetaObject::invokeMethod(app, [app] {
            if (app && app->m_studio.micEnhancer)
                emit app->m_state.micEnhanceStatusChanged();
        }, Qt::QueuedConnection);
    });
    m_studio.micDevice = new Sonarel(audioSettingFromJson(AppConfig::deviceSetting(true)), Sonarel::Microphone,
                                     AppConfig::streamMode() == StreamModeNormal, m_studio.micEnhancer);
    m_studio.speakerDevice = new Sonarel(audioSettingFromJson(AppConfig::deviceSetting(false)), Sonarel::Speaker,
                                         true, m_studio.micEnhancer);
    m_audioOutputInfo = AudioOutputInfo();
    m_audioOutputInfo.speakers = SpeakerLayout::Stereo;
    m_audioOutputInfo.format = AudioFormat::FloatPlanar;
    m_audioOutputInfo.samples_per_sec = 44100;
    m_audioOutputInfo.input_param = nullptr;
    m_audioOutputInfo.level_meter = DevConfig::showDevTools();
    CAudioIOManager *engine = &Singleton<CAudioIOManager>::GetInstance();
    // The engine is opened with the format before the devices are attached to it: stereo, planar
    // float, 44100 samples per second.
    engine->Open(m_audioOutputInfo);
    m_studio.micDevice->InitAudioOutputInfo(engine, QStringLiteral("麦克风"));
    m_studio.speakerDevice->InitAudioOutputInfo(engine, QStringLiteral("扬声器"));
}

void Application::saveScene(int flags)
{
    // Only bit 0 of flags matters here; the 31 that shutdownDevices passes contains it. Before the
    // studio is built and after shutdown the pointers are null, and the call does nothing.
    if (!(flags & 1) || !m_studio.renderThread || !m_studio.sceneConfig)
        return;
    if (m_state.scenesLeft()) {
        qInfo("[Scenes] scene kept: the external stream has the display");
        return;
    }
    // Unchanged sources are not written again, so the scene stored earlier stays as it is.
    if (m_studio.renderThread->hasInputSourceChanges())
        m_studio.sceneConfig->setInputSources(m_studio.renderThread->saveInputSources());
    else
        qWarning("scene not changed");
}

void Application::shutdownDevices()
{
    // Closing the window and aboutToQuit can both lead here. The flag is set at the end, when
    // everything is freed, and turns later calls into no-ops.
    if (m_state.exiting())
        return;
    // Saving needs the live objects: the scene is read from the render thread and the audio
    // settings from the devices, so all of it comes before the first delete.
    saveScene(31);
    if (m_studio.micDevice)
        AppConfig::setDeviceSetting(true, audioSettingToJson(m_studio.micDevice->SettingInfo()));
    if (m_studio.speakerDevice)
        AppConfig::setDeviceSetting(false, audioSettingToJson(m_studio.speakerDevice->SettingInfo()));
    AppConfig::instance()->sync();
    delete m_studio.sceneConfig;
    m_studio.sceneConfig = nullptr;
    delete m_studio.renderThread;
    m_studio.renderThread = nullptr;
    // Both devices hold the enhancer's pointer and go before it. Each field is set to null after
    // its delete because the hooks, the event handlers and the queued status call still look at
    // m_studio.
    delete m_studio.micDevice;
    m_studio.micDevice = nullptr;
    delete m_studio.speakerDevice;
    m_studio.speakerDevice = nullptr;
    delete m_studio.micEnhancer;
    m_studio.micEnhancer = nullptr;
    if (m_nativeEventFilter) {
        removeNativeEventFilter(m_nativeEventFilter);
        delete m_nativeEventFilter;
        m_nativeEventFilter = nullptr;
    }
    Singleton<CAudioIOManager>::GetInstance().Close();
    m_state.setExiting(true);
    qInfo("[Application] devices shut down");
}

void Application::onDeviceChanged()
{
    // Counted even when there is no renderer. The render thread gets the running total, so its
    // first number may be above 1 and numbers may be skipped.
    ++m_deviceChangeCount;
    if (m_state.exiting() || !m_studio.renderThread)
        return;
    m_studio.renderThread->onDeviceChanged(m_deviceChangeCount);
}

void Application::onApmResumed()
{
    ++m_resumeCount;
    if (m_state.exiting() || !m_studio.renderThread)
        return;
    m_studio.renderThread->onApmResumedAutomatic(m_resumeCount);
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    // Watches for Ctrl+Alt+F7 on the way through. The event is passed on unchanged in every case,
    // so widgets still receive F7.
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_F7) {
            if (type == QEvent::KeyRelease) {
                // A release marked as auto-repeat leaves the key counted as held, but its time is
                // noted all the same, for comparison with the press that follows.
                if (!key->isAutoRepeat())
                    m_shortcutHeld = false;
                m_shortcutReleaseTimestamp = key->timestamp();
            } else {
                const Qt::KeyboardModifiers mods = key->modifiers();
                // One press reaches the window and then the widget, and repeats while
                // held: the log opens once per press. The X server repeats a held key
                // as a release and a press of the same time; when the two reach us
                // apart, the press is not marked as a repeat, but its time tells.
                const bool samePress = m_shortcutHeld && key->timestamp() == m_shortcutTimestamp;
                const bool repeat = key->isAutoRepeat() || key->timestamp() == m_shortcutReleaseTimestamp;
                if ((mods & Qt::ControlModifier) && (mods & Qt::AltModifier) && !repeat && !samePress) {
                    m_shortcutHeld = true;
                    m_shortcutTimestamp = key->timestamp();
                    qInfo("[Log] shortcut opens the application log");
                    // Written out first, so the file that opens holds the newest lines.
                    flushAllLogs();
                    QDesktopServices::openUrl(QUrl::fromLocalFile(Util::getAppLogFile()));
                }
            }
        }
    }
    return QtSingleApplication::notify(receiver, event);
}
