// The current scene's sources: the source list, the add-source dialogs, the edit
// display's source requests and the empty scene's source panel.
#include "mainwindow/SourceControl.h"

#include "config/AppConfig.h"
#include "diagnostics/Pingback.h"
#include "mainwindow/StudioContext.h"
#include "platform/graphics/Display.h"
#include "platform/graphics/InputSource.h"
#include "platform/graphics/RenderThread.h"
#include "scene/InputSourceListWidgetItem.h"
#include "scene/InputSourceSettingsLauncher.h"
#include "scene/UICaptureSettings.h"
#include "scene/UIDisplay.h"
#include "scene/UIInputSourceBrowser.h"
#include "scene/UIInputSourceListWidget.h"
#include "scene/UIInputSourcePanel.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIMessageBox.h"

#include <QJsonObject>
#include <QLabel>

#include <algorithm>

namespace {

// Checked against the list's row count before the add dialog opens; the refusal toast spells out
// the same number and has to change with it.
constexpr int kMaxSources = 20;

// "videoSource" of the add-source beacon by renderer source type
QString beaconSourceKind(Graphics::InputSourceType type)
{
    // There is no default label, so a compiler can warn when a new type lacks its case. A value
    // outside the cases leaves the switch and gives an empty string.
    switch (type) {
    case Graphics::InputSourceType::Camera: return QStringLiteral("0");
    case Graphics::InputSourceType::Capture: return QStringLiteral("1");
    case Graphics::InputSourceType::Image: return QStringLiteral("2");
    }
    return QString();
}

} // namespace

// Wiring happens once, here. The list's and the edit display's signals end in the handlers at the
// bottom of the class, which pass each request to the other side. The renderer has to be in the
// context by now for its signals to be connected.
SourceControl::SourceControl(const Widgets &widgets, QWidget *window, StudioContext *studio,
                             QObject *parent)
    : QObject(parent), ui(widgets), m_window(window), m_studio(studio)
{
    UIInputSourceListWidget *list = ui.inputSources;
    connect(list, &UIInputSourceListWidget::itemChecked, this, &SourceControl::onSourceItemChecked);
    connect(list, &UIInputSourceListWidget::itemRemoved, this, [this](int id, bool) { onSourceItemRemoved(id); });
    connect(list, &UIInputSourceListWidget::itemMoved, this, &SourceControl::onSourceItemMoved);
    connect(list, &UIInputSourceListWidget::itemRenamed, this, &SourceControl::onSourceItemRenamed);
    connect(list, &UIInputSourceListWidget::itemVisibleClicked, this, &SourceControl::onSourceVisibleClicked);
    connect(list, &UIInputSourceListWidget::itemLockedClicked, this, &SourceControl::onSourceLockedClicked);
    connect(list, &UIInputSourceListWidget::fitItemRequested, this, &SourceControl::onSourceFitRequested);
    connect(list, &UIInputSourceListWidget::stackItemRequested, this, &SourceControl::onSourceStackRequested);
    connect(list, &UIInputSourceListWidget::setItemRequested, this, &SourceControl::onSourceSettingsRequested);
    connect(list, &UIInputSourceListWidget::showToastRequested, this, &SourceControl::toast);

    const UIDisplay *edit = ui.editDisplay;
    connect(edit, &UIDisplay::inputSourceRemoved, this, &SourceControl::onDisplaySourceRemoved);
    connect(edit, &UIDisplay::inputSourceStacked, this, &SourceControl::onDisplaySourceStacked);
    connect(edit, &UIDisplay::selectionChanged, this, &SourceControl::onDisplaySelectionChanged);
    connect(edit, &UIDisplay::setInputSourceRequested, this, &SourceControl::onSourceSettingsRequested);

    // The renderer's signals come from its own thread as well: this object as context
    // makes them arrive on the GUI thread.
    if (Graphics::RenderThread *renderer = m_studio->renderThread) {
        connect(renderer, &Graphics::RenderThread::inputSourceRenamed, this, &SourceControl::onSourceRenamed);
        connect(renderer, &Graphics::RenderThread::inputSourceOpened, this, &SourceControl::onRenderSourceOpened);
    }
}

// The offset is in the window's own coordinates; mapToGlobal makes it a screen position, which is
// what a top-level dialog's move() takes.
QPoint SourceControl::sourceDialogPos() const
{
    return m_window->mapToGlobal(QPoint(16, 48));
}

// Rebuilds the rows from the renderer's own records, so the renderer must exist when this is
// called. The panel is refreshed last because its choice depends on the finished row count.
void SourceControl::reloadList()
{
    ui.inputSources->clearItems();
    for (const Graphics::InputSourceInfo &info : m_studio->renderThread->inputSourceInfos())
        ui.inputSources->addItem(info.id, info.type, info.name, info.visible, info.locked, false);
    updateSourcePanel();
}

// The source panel is not refreshed here, so emptying the list between two scenes does not bring
// it up; reloadList decides that once the new rows are in.
void SourceControl::clearList()
{
    ui.inputSources->clearItems();
}

void SourceControl::clearSelection()
{
    // Id 0 stands for no source. The display's selection is cleared only when the list reports
    // success and the display has a surface.
    if (ui.inputSources->checkItem(0) && ui.editDisplay->display)
        ui.editDisplay->display->select(0);
}

void SourceControl::hideSourcePanel()
{
    if (m_sourcePanel)
        m_sourcePanel->hide();
}

void SourceControl::placeSourcePanel(const QSize &editSize)
{
    // Nothing to place before the first empty scene has made the panel, while it is hidden, or
    // while the live display shares the area.
    if (!m_sourcePanel || m_sourcePanel->isHidden() || !ui.liveDisplay->isHidden())
        return;
    const QWidget *container = ui.displayContainer;
    // The panel may be wider than the edit display but not narrower than its own minimum.
    const int w = std::max(m_sourcePanel->minimumWidth(), editSize.width());
    const int h = editSize.height();
    const QPoint origin = container->mapTo(m_window, QPoint(0, 0));
    // The panel is a child of the window, so the container's origin is first mapped to window
    // coordinates. Half the spare room goes on each side: a 1000 wide container and an 800 wide
    // panel give a left offset of 100. A panel wider than its container gets a negative offset and
    // overhangs both sides equally.
    m_sourcePanel->setGeometry(origin.x() + (container->width() - w) / 2,
                               origin.y() + (container->height() - h) / 2, w, h);
}

// Refuses at the limit, otherwise runs the source browser modally and hands the outcome to
// onInputSourceAdded. With 19 rows the dialog opens and the new source counts as order 20; with 20
// rows only the toast appears.
void SourceControl::addInputSource()
{
    // Taken before the dialog runs: the renderer can report the source opened while the dialog's
    // event loop is running, and that already adds its row.
    const int count = ui.inputSources->count();
    if (count >= kMaxSources) {
        emit toast(QStringLiteral("最多可添加20个画面源"));
        return;
    }
    // Reset so that an id left from an earlier dialog is not taken for this one's when nothing
    // gets made.
    m_lastCreatedSourceId = 0;
    int result;
    {
        UIInputSourceBrowser browser(m_window, m_studio->sceneConfig);
        connect(&browser, &UIInputSourceBrowser::inputSourceCreated, this, &SourceControl::addCreatedSource);
        browser.move(sourceDialogPos());
        result = browser.exec();
    }
    onInputSourceAdded(count + 1, m_lastCreatedSourceId, result == 1);
}

// The same sequence as addInputSource for the source panel's buttons, without the limit check,
// since the panel belongs to an empty list. The launcher lives until run returns, so run has to
// finish its dialog before returning, and its result must be 1 for acceptance.
void SourceControl::runAddDialog(const std::function<int(InputSourceSettingsLauncher &launcher)> &run)
{
    const int count = ui.inputSources->count();
    m_lastCreatedSourceId = 0;
    InputSourceSettingsLauncher launcher;
    connect(&launcher, &InputSourceSettingsLauncher::inputSourceCreated, this, &SourceControl::addCreatedSource);
    const int result = run(launcher);
    onInputSourceAdded(count + 1, m_lastCreatedSourceId, result == 1);
}

void SourceControl::onSourcePanelCamera()
{
    runAddDialog([this](InputSourceSettingsLauncher &launcher) {
        const QPoint pos = sourceDialogPos();
        // A null source asks for a new one; openInputSourceSettings passes an existing source to
        // the same call to edit it.
        return launcher.launchCamera(m_window, nullptr, m_studio->sceneConfig, &pos);
    });
}

void SourceControl::onSourcePanelWindow()
{
    runAddDialog([this](InputSourceSettingsLauncher &launcher) {
        UICaptureSettings dialog(m_window, nullptr);
        // The dialog's signal is chained to the launcher's, which runAddDialog has connected to
        // addCreatedSource. String-based connections are matched by their text at run time, so the
        // argument type must be spelled as in both declarations.
        connect(&dialog, SIGNAL(inputSourceCreated(Graphics::InputSource*)), &launcher,
                SIGNAL(inputSourceCreated(Graphics::InputSource*)));
        dialog.move(sourceDialogPos());
        return dialog.exec();
    });
}

void SourceControl::onSourcePanelImage()
{
    runAddDialog([this](InputSourceSettingsLauncher &launcher) { return launcher.launchImage(m_window, nullptr); });
}

// Passes a newly made source to the renderer, which becomes its owner, and notes its id for the
// dialog still running. Without a renderer nobody would own the source, so it is deleted and the
// id stays 0.
void SourceControl::addCreatedSource(Graphics::InputSource *source)
{
    if (!source)
        return;
    if (!m_studio->renderThread) {
        qCritical("FATAL [Scene] source created without a renderer: %s", qUtf8Printable(source->description()));
        delete source;
        return;
    }
    m_studio->renderThread->addInputSource(source);
    // Only the id is kept: the renderer owns the source from here on and may free it
    // (a failed open, a removal) while the dialog that made it is still running.
    m_lastCreatedSourceId = source->id();
}

// Settles what a finished dialog left behind. With id 0 nothing was made and only the save runs.
// An accepted source is reported, a cancelled one is taken out of the list and the display.
void SourceControl::onInputSourceAdded(int order, int sourceId, bool accepted)
{
    if (sourceId != 0) {
        if (accepted) {
            // Looked up again by id: a source that failed to open while the dialog ran may be
            // gone, and then no beacon is sent.
            Graphics::InputSource *source =
                m_studio->renderThread ? m_studio->renderThread->findInputSource(sourceId) : nullptr;
            Pingback *pingback = source ? Pingback::instance() : nullptr;
            if (pingback)
                pingback->send(QStringLiteral("live_add_source"), -1,
                               {{QStringLiteral("videoSource"), beaconSourceKind(source->type())},
                                {QStringLiteral("order"), QString::number(order)}});
        } else {
            // Cancelled after the source was made: it goes again.
            removeSourceRow(sourceId, true);
            // The row is already gone here. Should the display report this removal,
            // removeSourceRow finds no row and the list stays as it is.
            if (ui.editDisplay->display)
                ui.editDisplay->display->remove(sourceId);
        }
    }
    m_studio->saveScene(31);
}

// Opens the settings dialog that fits the source's type, on the existing source. The position is
// optional and does not apply to images, whose launcher call takes none.
void SourceControl::openInputSourceSettings(int id, const QPoint *pos)
{
    Graphics::InputSource *source = m_studio->renderThread ? m_studio->renderThread->findInputSource(id) : nullptr;
    if (!source) {
        qCritical("FATAL invalid input source id %d", id);
        return;
    }
    InputSourceSettingsLauncher launcher;
    switch (source->type()) {
    case Graphics::InputSourceType::Image:
        launcher.launchImage(m_window, source);
        break;
    case Graphics::InputSourceType::Camera:
        launcher.launchCamera(m_window, source, m_studio->sceneConfig, pos);
        break;
    case Graphics::InputSourceType::Capture: {
        UICaptureSettings dialog(m_window, source);
        if (pos)
            dialog.move(*pos);
        dialog.exec();
        break;
    }
    }
}

// The renderer's report can arrive late, after shutdown began or after the source was marked
// destroyed. Such reports are dropped here, before the list or the saved scene is touched.
void SourceControl::onRenderSourceOpened(Graphics::InputSource *source, int err, bool notify)
{
    if (m_studio->state->exiting()) {
        qWarning("ignore inputSourceOpened, app is closed");
        return;
    }
    if (!source)
        return;
    if (source->isDestroyed()) {
        qWarning("ignore inputSourceOpened, %s is destroyed", qUtf8Printable(source->description()));
        return;
    }
    onInputSourceOpened(source, err, notify);
}

// Brings list, display and panel in line with the result of opening a source. A failure takes the
// row out, a success adds and selects one unless it exists. Without notify the list is left alone
// and only the scene is saved.
void SourceControl::onInputSourceOpened(Graphics::InputSource *source, int err, bool notify)
{
    // Restored sources get their rows from the scene load.
    if (source->property("fromJson").toBool()) {
        // The mark works once: a later report for the same source goes the ordinary way. The
        // return also skips the save.
        source->setProperty("fromJson", false);
        return;
    }
    if (notify) {
        UIInputSourceListWidget *list = ui.inputSources;
        const int id = source->id();
        if (err != 0) {
            qCritical("remove input source '%s' from list, err %d", qUtf8Printable(source->description()), err);
            const int row = list->findRow(id);
            // The source may have failed before it ever got a row, so a missing row is not an
            // error.
            if (row >= 0)
                list->removeItem(list->item(row));
            list->emptyHint()->setVisible(list->count() == 0);
            updateSourcePanel();
            // Without the deleteOnFail mark the failed source loses its row but is not removed
            // through the display.
            if (source->property("deleteOnFail").toBool() && ui.editDisplay->display)
                ui.editDisplay->display->remove(id);
            updateSourcePanel();
        } else if (list->findRow(id) >= 0) {
            // A repeated report for a listed source must not give it a second row.
            qWarning("input source '%s' already exist in list", qUtf8Printable(source->description()));
        } else {
            qInfo("add input source '%s' to list", qUtf8Printable(source->description()));
            list->addItem(id, int(source->type()), source->objectName(), source->isVisible(), source->isLocked(), true);
            updateSourcePanel();
            // The surface is selected and the focus requested only after the list accepted the new
            // row as checked, so both show the same source.
            if (list->checkItem(id)) {
                if (ui.editDisplay->display)
                    ui.editDisplay->display->select(id);
                emit editDisplayFocusWanted();
            }
        }
    }
    m_studio->saveScene(31);
}

void SourceControl::onSourceRenamed(Graphics::InputSource *source)
{
    if (!source)
        return;
    // A source without a row is skipped; reloadList takes the name from the renderer when it
    // builds rows.
    const int row = ui.inputSources->findRow(source->id());
    if (row >= 0)
        ui.inputSources->sourceItem(row)->setName(source->objectName());
}

// Also serves removals that started elsewhere, so the row may be gone already. The hint and the
// panel are set from the current count either way, which makes a second call for the same id
// harmless to the list.
void SourceControl::removeSourceRow(int id, bool save)
{
    UIInputSourceListWidget *list = ui.inputSources;
    const int row = list->findRow(id);
    if (row >= 0)
        list->removeItem(list->item(row));
    list->emptyHint()->setVisible(list->count() == 0);
    if (save)
        m_studio->saveScene(31);
    updateSourcePanel();
}

void SourceControl::clearInputSources()
{
    if (ui.inputSources->count() == 0) {
        emit toast(QStringLiteral("当前场景无画面源"));
        return;
    }
    UIMessageBox box(m_window, {QStringLiteral("是否清空该场景下所有画面源？")}, QStringLiteral("确认"),
                     QStringLiteral("取消"));
    if (box.exec() == 0)
        return;
    // Read after the message box closed, not before: its event loop can run long enough for the
    // studio's pointers to be cleared.
    if (m_studio->renderThread)
        m_studio->renderThread->clearInputSources();
    ui.inputSources->clearItems();
    m_studio->saveScene(31);
    updateSourcePanel();
}

void SourceControl::updateSourcePanel()
{
    const bool normalMode = AppConfig::streamMode() == StreamModeNormal;
    // All three must hold: no rows, director mode off, and the normal stream mode. One added
    // source or a checked director button is enough to bring the edit display back.
    if (ui.inputSources->count() == 0 && !ui.director->isChecked() && normalMode) {
        // Made once and then only hidden and shown, so its three connections are never doubled.
        if (!m_sourcePanel) {
            m_sourcePanel = new UIInputSourcePanel(m_window);
            connect(m_sourcePanel, &UIInputSourcePanel::cameraClicked, this, &SourceControl::onSourcePanelCamera);
            connect(m_sourcePanel, &UIInputSourcePanel::windowClicked, this, &SourceControl::onSourcePanelWindow);
            connect(m_sourcePanel, &UIInputSourcePanel::imageClicked, this, &SourceControl::onSourcePanelImage);
        }
        // Shown before panelShowing is emitted, because placeSourcePanel ignores a hidden panel.
        // Raised because it lies over sibling widgets of the window.
        m_sourcePanel->show();
        m_sourcePanel->raise();
        emit panelShowing();
        emit editDisplayShown(false);
        return;
    }
    if (m_sourcePanel)
        m_sourcePanel->hide();
    // Outside the normal mode neither the panel nor the edit display is wanted, so this passes
    // false.
    emit editDisplayShown(normalMode);
}

// ---- the source list's and the edit display's requests

void SourceControl::onSourceItemChecked(int id)
{
    if (ui.editDisplay->display)
        ui.editDisplay->display->select(id);
}

// Takes one way or the other, never both: through the display when it has a surface, else straight
// to the renderer.
void SourceControl::onSourceItemRemoved(int id)
{
    if (ui.editDisplay->display)
        ui.editDisplay->display->remove(id);
    else if (m_studio->renderThread)
        m_studio->renderThread->removeInputSource(id); // no surface yet: the renderer still drops it
    updateSourcePanel();
    m_studio->saveScene(31);
}

void SourceControl::onSourceItemMoved(int id, int delta)
{
    // Row 0 is the topmost source: a move down the list is a step down the stack.
    if (m_studio->renderThread)
        m_studio->renderThread->stackInputSource(id, -delta);
}

void SourceControl::onSourceItemRenamed(int id, const QString &name)
{
    if (m_studio->renderThread)
        m_studio->renderThread->setInputSourceName(id, name);
}

void SourceControl::onSourceVisibleClicked(int id, bool visible)
{
    if (m_studio->renderThread)
        m_studio->renderThread->setInputSourceVisible(id, visible);
}

void SourceControl::onSourceLockedClicked(int id, bool locked)
{
    if (m_studio->renderThread)
        m_studio->renderThread->setInputSourceLocked(id, locked);
}

void SourceControl::onSourceFitRequested(int id)
{
    if (ui.editDisplay->display)
        ui.editDisplay->display->fit(id);
}

void SourceControl::onSourceStackRequested(int id, int action)
{
    if (!ui.editDisplay->display)
        return;
    // The display answers how many steps the source really moved. Stack and list count in opposite
    // directions, so a result of 2 moves the row by -2, towards the top.
    const int moved = ui.editDisplay->display->stackInputSource(id, action);
    ui.inputSources->moveItem(id, -moved, true);
}

void SourceControl::onSourceSettingsRequested(int id)
{
    const QPoint pos = sourceDialogPos();
    openInputSourceSettings(id, &pos);
}

void SourceControl::onDisplaySourceRemoved(int id)
{
    removeSourceRow(id, true);
}

void SourceControl::onDisplaySourceStacked(int id, int delta)
{
    // The display has already restacked the source, so only the row follows, with the sign turned:
    // a delta of -1 moves it one row down.
    ui.inputSources->moveItem(id, -delta, false);
}

void SourceControl::onDisplaySelectionChanged(int id)
{
    // Negative ids are ignored. Id 0 passes, so clearing the selection on the display unchecks the
    // list too.
    if (id >= 0)
        ui.inputSources->checkItem(id);
}
