#pragma once

#include <QObject>
#include <QPoint>

#include <functional>

class InputSourceSettingsLauncher;
class QSize;
class QWidget;
class UIDisplay;
class UIImageButton;
class UIInputSourceListWidget;
class UIInputSourcePanel;
struct StudioContext;
namespace Graphics {
class InputSource;
}

// The current scene's sources: the source list and its two buttons, the add-source
// dialogs, the edit display's source requests and the empty scene's source panel,
// kept in step with the renderer. It owns the source list; the displays are the
// scenes' (it asks them to show or focus the edit display); the dialogs open over
// the window.
class SourceControl : public QObject
{
    Q_OBJECT
public:
    // The widgets it drives, handed over once by the window that lays them out; the
    // others it only reads.
    struct Widgets
    {
        UIInputSourceListWidget *inputSources = nullptr;
        // The scenes': the edit display's surface takes the list's requests and its
        // signals are the sources' own.
        const UIDisplay *editDisplay = nullptr;
        const UIDisplay *liveDisplay = nullptr;
        const QWidget *displayContainer = nullptr;
        const UIImageButton *director = nullptr;
    };

    SourceControl(const Widgets &widgets, QWidget *window, StudioContext *studio,
                  QObject *parent = nullptr);

    void addInputSource();
    void clearInputSources();
    // The list shows the renderer's sources again (a scene was loaded).
    void reloadList();
    // The list empties (the scenes change); the renderer's sources are left alone.
    void clearList();
    // A press outside the list: no source stays selected.
    void clearSelection();
    // An empty scene outside director mode shows the source panel over the display
    // area; otherwise the edit display is shown (in the normal stream mode).
    void updateSourcePanel();
    void hideSourcePanel();
    // The shown panel is laid over the display area, the size of the edit display.
    void placeSourcePanel(const QSize &editSize);

signals:
    void toast(const QString &message);
    // The panel is about to be shown: the displays are laid out without being moved.
    void panelShowing();
    // Whether the edit display is to be seen; and that it should take the focus.
    void editDisplayShown(bool shown);
    void editDisplayFocusWanted();

private:
    // Runs an add-source dialog through a launcher that hands a made source to the
    // renderer; the outcome is counted, or the source goes again.
    void runAddDialog(const std::function<int(InputSourceSettingsLauncher &launcher)> &run);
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
    // Where the source dialogs open: a fixed point of the window, in screen terms.
    QPoint sourceDialogPos() const;

    Widgets ui;
    QWidget *m_window = nullptr;       // the main window: parent of the dialogs
    StudioContext *m_studio = nullptr; // the program's
    UIInputSourcePanel *m_sourcePanel = nullptr; // child of the window, made on first use
    // The id of the source the running add-source dialog handed to the renderer; 0 none.
    int m_lastCreatedSourceId = 0;
};
