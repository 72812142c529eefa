#pragma once

#include "platform/graphics/GraphicsTypes.h"

#include <QObject>
#include <QPoint>
#include <QSize>

#include <functional>

class ExternalPreview;
class QTimer;
class QWidget;
class UIInputSourcePanel;
struct StudioContext;
namespace Graphics { class InputSource; }
namespace Ui { class MainWindow; }

// The output frame size of the settings (Video/frameSize), 1920 x 1080 when unusable.
QSize outputFrameSize();

// The main window's scenes and sources: the scene list, the source list, the two
// preview surfaces and director mode, kept in step with the renderer. It works on
// the window's form; the prompts and source dialogs open over the window.
class SceneControl : public QObject
{
    Q_OBJECT
public:
    SceneControl(Ui::MainWindow *form, QWidget *window, StudioContext *studio, ExternalPreview *preview,
                 QObject *parent = nullptr);

    void loadScene(int id);
    void setPortrait(bool portrait);
    // The three buttons of the source list and of director mode.
    void addInputSource();
    void clearInputSources();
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
    void updateSourcePanel();
    void updateZoomButton();
    void addScene();
    void onSceneItemChecked(int id, bool click);
    void onSceneItemRenamed(int id, const QString &name);
    void onSceneItemRemoved(int id);
    void onSourcePanelCamera();
    void onSourcePanelWindow();
    void onSourcePanelImage();
    void addCreatedSource(Graphics::InputSource *source);
    // The outcome of an add-source dialog. The source is named by the id it got from
    // the renderer: the dialog's own pointer may have been freed while it ran.
    void onInputSourceAdded(int order, int sourceId, bool accepted);
    void openInputSourceSettings(int id, const QPoint *pos);
    void onRenderSourceOpened(Graphics::InputSource *source, int err, bool notify);
    void onInputSourceOpened(Graphics::InputSource *source, int err, bool notify);
    void onSourceRenamed(Graphics::InputSource *source);
    void removeSourceRow(int id, bool save);
    void onSourceItemChecked(int id);
    void onSourceItemRemoved(int id);
    void onSourceItemMoved(int id, int delta);
    void onSourceItemRenamed(int id, const QString &name);
    void onSourceVisibleClicked(int id, bool visible);
    void onSourceLockedClicked(int id, bool locked);
    void onSourceFitRequested(int id);
    void onSourceStackRequested(int id, int action);
    void onSourceSettingsRequested(int id);
    void onDisplaySourceRemoved(int id);
    void onDisplaySourceStacked(int id, int delta);
    void onDisplaySelectionChanged(int id);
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
    // Where the source dialogs open: a fixed point of the window, in screen terms.
    QPoint sourceDialogPos() const;

    Ui::MainWindow *ui = nullptr;          // the window's form
    QWidget *m_window = nullptr;           // the main window: parent of the prompts
    StudioContext *m_studio = nullptr;     // the program's
    ExternalPreview *m_preview = nullptr;  // the window's
    UIInputSourcePanel *m_sourcePanel = nullptr; // child of the window, made on first use
    QTimer *m_fpsTimer = nullptr;
    // The id of the source the running add-source dialog handed to the renderer; 0 none.
    int m_lastCreatedSourceId = 0;
    bool m_directorMode = false;
    bool m_directorSuspended = false;
    bool m_liveZoomed = false;
    bool m_savedLiveZoomed = false;
    bool m_editSceneChanged = false;
    // The scene to show when the scenes return; 0 once a scene was picked.
    int m_pendingSceneId = 1;
    std::function<void()> m_pendingDirectorApply;
};
