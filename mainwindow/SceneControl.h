#pragma once

#include "platform/graphics/GraphicsTypes.h"

#include <QObject>
#include <QSize>

#include <functional>

class ExternalPreview;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QWidget;
class SourceControl;
class UIDisplay;
class UIImageButton;
class UISceneList;
struct StudioContext;
namespace Graphics {
class InputSource;
}

// The output frame size of the settings (Video/frameSize), 1920 x 1080 when unusable.
QSize outputFrameSize();

// The main window's scenes: the scene list, the orientation, the two preview surfaces
// and director mode, kept in step with the renderer. A loaded scene's sources are
// SourceControl's, which asks for the edit display through its signals. It owns the
// widgets it drives; the prompts open over the window.
class SceneControl : public QObject
{
    Q_OBJECT
public:
    // The widgets it drives, handed over once by the window that lays them out.
    struct Widgets
    {
        UISceneList *sceneList = nullptr;
        QPushButton *landscape = nullptr;
        QPushButton *portrait = nullptr;
        QVBoxLayout *centerPanel = nullptr; // the centre column: its two gaps
        QWidget *displayContainer = nullptr;
        QWidget *displayControls = nullptr;
        QWidget *displayBg = nullptr;
        UIDisplay *editDisplay = nullptr;
        UIDisplay *liveDisplay = nullptr;
        QLabel *fps = nullptr;
        UIImageButton *director = nullptr;
        QWidget *directorTitles = nullptr;
        QLabel *directorLeftTitle = nullptr;
        QLabel *directorRightTitle = nullptr;
        QWidget *directorButtons = nullptr;
        QPushButton *directorSync = nullptr;
        QPushButton *directorZoom = nullptr;
    };

    SceneControl(const Widgets &widgets, QWidget *window, StudioContext *studio,
                 ExternalPreview *preview, SourceControl *sources, QObject *parent = nullptr);

    void loadScene(int id);
    void setPortrait(bool portrait);
    // The button of director mode.
    void toggleDirector(bool checked);
    // The external preview player over the display area, fitted to the rendered scene.
    void updatePlayerGeometry();
    // The external stream takes the display area, and gives it back to the scenes:
    // the scene picked last (or the store's current one) is loaded again.
    void leaveScenes();
    void returnToScenes();
    // Director mode is left while the external stream has the area and entered
    // again, with its zoom, when the scenes return.
    void suspendDirector();
    void resumeDirector();

signals:
    void toast(const QString &message);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reloadSceneList(int *currentId);
    bool switchScene(int id);
    void enableDirectorMode(Graphics::SceneAction action, int path, std::function<void()> done);
    void updateDirectorButton();
    void layoutDisplays(bool apply, bool hideWhileMoving);
    void updateZoomButton();
    void addScene();
    void onSceneItemChecked(int id, bool click);
    void onSceneItemRenamed(int id, const QString &name);
    void onSceneItemRemoved(int id);
    void onShowFpsRequested(bool show);
    void updateFpsLabel();
    void applyDirectorUi(Graphics::SceneAction action);
    void onDirectorSync();
    void onDirectorZoom();
    void onLiveDisplayCreated();
    void onSceneChanged();
    void onRenderedSceneSizeChanged();
    // The two gaps of the centre column, by the orientation of the rendered scene.
    void setCentreGaps(bool portraitScene);

    Widgets ui;
    QWidget *m_window = nullptr;           // the main window: parent of the prompts
    StudioContext *m_studio = nullptr;     // the program's
    ExternalPreview *m_preview = nullptr;  // the window's
    SourceControl *m_sources = nullptr;    // the window's
    QTimer *m_fpsTimer = nullptr;
    bool m_directorMode = false;
    bool m_directorSuspended = false;
    bool m_liveZoomed = false;
    bool m_savedLiveZoomed = false;
    bool m_editSceneChanged = false;
    // The scene to show when the scenes return; 0 once a scene was picked.
    int m_pendingSceneId = 1;
    std::function<void()> m_pendingDirectorApply;
};
