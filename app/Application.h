#pragma once

#include "core/AudioTypes.h"
#include "diagnostics/LogUploadManager.h"
#include "mainwindow/StudioContext.h"
#include "platform/os/singleapp/QtSingleApplication.h"

#include <QMetaObject>
#include <QPointer>

#include <functional>

class LogUploadManager;
class MicEnhancer;
class NativeEventFilter;
class NetworkMonitor;
class Pingback;
class SceneConfig;
class SingleInstanceGuard;
class Sonarel;
class UIMainWindow;
class UISplashScreen;
class UserInfoManager;
enum class LoginStatus;
namespace Graphics { class RenderThread; }
namespace updater { class JsonUpdater; }

// The one application object: owns every long-lived object of the studio and runs
// the start-up, sign-in, studio build and shut-down in their fixed order.
class Application : public QtSingleApplication, public LogUploadHost
{
    Q_OBJECT
public:
    static constexpr const char *kAppId = "ZyOrvenna";
    static constexpr int kRestartCode = 2025;

    Application(int &argc, char **argv);
    ~Application() override;

    static Application *instance();

    int ensureSingleInstance();
    void onSecondaryMessage(const QString &message);
    bool autoLogin();
    void onLoginFinished(LoginStatus status);
    void createMainWindow();
    void checkUpdateThen(std::function<void()> then);
    void setupUpdater();
    void setupRender();
    void setupDevices();
    void shutdownDevices();
    void saveScene(int flags);
    void loadFonts();
    void onDeviceChanged();
    void onApmResumed();
    // After the event loop: the mutex and the peer's socket and lock go first, so a
    // restarted process can take them.
    void releaseSingleInstance();

    bool notify(QObject *receiver, QEvent *event) override;

    // LogUploadHost
    UserInfoManager *userInfoManager() const override { return m_studio.userInfoManager; }
    NetworkMonitor *networkMonitor() const override { return m_studio.networkMonitor; }

    // The flags and services the main window is handed; kept current as the studio is
    // built and shut down.
    StudioState *state() { return &m_state; }
    SceneConfig *sceneConfig() const { return m_studio.sceneConfig; }
    Graphics::RenderThread *renderThread() const { return m_studio.renderThread; }
    Sonarel *micDevice() const { return m_studio.micDevice; }
    Sonarel *speakerDevice() const { return m_studio.speakerDevice; }

    // Null until the studio is built, and after the program deleted it.
    UIMainWindow *mainWindow() const { return m_mainWindow; }
    // Signs in with the stored login, or opens the login page when there is none; the
    // splash screen shows while the stored login is tried.
    void startSignIn();

    // The wait for the first update status before the studio opens, at most this long.
    static int updateGateTimeoutMs();

private:
    void showMainWindowOverSplash();
    void showMainWindowAgain();
    void requestStudioData();
    void openLoginDialog(bool watchUpdater);

    StudioState m_state;
    StudioContext m_studio;
    int m_autoLoginRetryCount = 0;
    quint64 m_singleInstanceHandle = 0;
    QMetaObject::Connection m_loginConnection;
    UIMainWindow *m_mainWindow = nullptr;
    UISplashScreen *m_splash = nullptr;
    Pingback *m_pingback = nullptr;
    updater::JsonUpdater *m_updater = nullptr;
    AudioOutputInfo m_audioOutputInfo;
    NativeEventFilter *m_nativeEventFilter = nullptr;
    SingleInstanceGuard *m_guard = nullptr;
    bool m_networkPromptShowing = false;
    bool m_buildingStudio = false;
    bool m_shortcutHeld = false;
    ulong m_shortcutTimestamp = 0;
    ulong m_shortcutReleaseTimestamp = 0;
    int m_deviceChangeCount = 0;
    int m_resumeCount = 0;
};
