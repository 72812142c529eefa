#pragma once

#include <QObject>

#include <functional>

class LogUploadManager;
class MicEnhancer;
class NetworkMonitor;
class SceneConfig;
class Sonarel;
class UserInfoManager;
namespace Graphics { class RenderThread; }

// The flags the program and its main window share. A flag that others wait for tells
// its changes; setting a flag to the value it has tells nothing.
class StudioState : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // A show is live (either mode).
    bool living() const { return m_living; }
    void setLiving(bool living);
    // The devices are shut down: the program is on its way out.
    bool exiting() const { return m_exiting; }
    void setExiting(bool exiting);
    // The application object is being destroyed.
    bool destroying() const { return m_destroying; }
    void setDestroying(bool destroying) { m_destroying = destroying; }
    // Closing skips the quit prompt: a "/ForceQuit" start or the update prompt's quit.
    bool forceQuit() const { return m_forceQuit; }
    void setForceQuit(bool forceQuit) { m_forceQuit = forceQuit; }
    // A forced update is pending: closing skips the prompt, a running external show stays.
    bool forceUpdate() const { return m_forceUpdate; }
    void setForceUpdate(bool forceUpdate) { m_forceUpdate = forceUpdate; }
    // The external stream has the display: the renderer holds none of the scene's
    // sources, so what it holds is no scene to save; the store keeps the scene.
    bool scenesLeft() const { return m_scenesLeft; }
    void setScenesLeft(bool left) { m_scenesLeft = left; }

signals:
    void livingChanged(bool living);
    void exitingChanged(bool exiting);
    // The microphone enhancer reported a new status (GUI thread).
    void micEnhanceStatusChanged();

private:
    bool m_living = false;
    bool m_exiting = false;
    bool m_destroying = false;
    bool m_forceQuit = false;
    bool m_forceUpdate = false;
    bool m_scenesLeft = false;
};

// What the program hands its main window: the long-lived services the window works
// with, the shared flags and the scene store's save. The program owns all of it and
// keeps it current: the studio's pointers are null before the studio is built and
// again once its devices are shut down, while the window may still be open.
struct StudioContext
{
    StudioState *state = nullptr;
    UserInfoManager *userInfoManager = nullptr;
    NetworkMonitor *networkMonitor = nullptr; // may be null: then the machine counts as online
    LogUploadManager *logUploadManager = nullptr;
    SceneConfig *sceneConfig = nullptr;
    Graphics::RenderThread *renderThread = nullptr;
    Sonarel *micDevice = nullptr;
    Sonarel *speakerDevice = nullptr;
    MicEnhancer *micEnhancer = nullptr;
    // Stores the renderer's sources in the scene store (flags as the program's saveScene).
    std::function<void(int flags)> saveScene;
};
