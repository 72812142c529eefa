// The main window's scenes and sources: the scene list, the source list, the two
// preview surfaces and director mode, kept in step with the renderer.
#include "mainwindow/UIMainWindow.h"

#include "ui_UIMainWindow.h"

#include "config/AppConfig.h"
#include "diagnostics/Pingback.h"
#include "mainwindow/StudioContext.h"
#include "mainwindow/live/ExternalPreview.h"
#include "mainwindow/UIPlayerWindow.h"
#include "platform/graphics/Display.h"
#include "platform/graphics/InputSource.h"
#include "platform/graphics/RenderThread.h"
#include "scene/InputSourceListWidgetItem.h"
#include "scene/InputSourceSettingsLauncher.h"
#include "scene/SceneConfig.h"
#include "scene/UICaptureSettings.h"
#include "scene/UIDisplay.h"
#include "scene/UIInputSourceBrowser.h"
#include "scene/UIInputSourceListWidget.h"
#include "scene/UIInputSourcePanel.h"
#include "scene/UISceneList.h"
#include "ui/dialogs/UIDirectorPrompt.h"
#include "ui/dialogs/UISwitchScenePrompt.h"
#include "ui/kit/QFlowLayout.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIMessageBox.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// addScene checks this before it creates anything: with 5 scenes present the sixth is refused.
constexpr int kMaxScenes = 5;
// Checked before the source browser opens, so a full list never gets as far as the dialog.
constexpr int kMaxSources = 20;
constexpr int kMaxFpsShown = 999;
// Given in landscape; renderedSceneSize swaps the sides for a portrait scene.
const QSize kDefaultFrame(1920, 1080);

// Call this after changing the class property: the style sheet rules chosen by it are matched
// again only on a new polish.
void repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

// size scaled into area with its aspect kept, centred in it
QRect fitInto(const QSize &size, const QRect &area)
{
    // An empty size has no aspect to keep, so the area itself is returned, with negative sides
    // raised to zero.
    if (size.width() <= 0 || size.height() <= 0 || area.width() <= 0 || area.height() <= 0)
        return QRect(area.topLeft(), QSize(std::max(0, area.width()), std::max(0, area.height())));
    // 1920x1080 in an 800x600 area becomes 800x450, placed 75 pixels down, which is (600 - 450) /
    // 2. A small size is scaled up in the same way.
    const QSize scaled = size.scaled(area.size(), Qt::KeepAspectRatio);
    return QRect(area.left() + (area.width() - scaled.width()) / 2,
                 area.top() + (area.height() - scaled.height()) / 2, scaled.width(), scaled.height());
}

// The subtractions in layoutDisplays can fall below zero when the container is smaller than its
// titles, buttons and margins.
QSize nonNegative(int w, int h)
{
    return QSize(std::max(0, w), std::max(0, h));
}

// The picture the renderer composes. Before its first frame (or after it is gone) it
// may report nothing; the output frame in the scene's orientation stands in, so the
// layout never divides by a zero height.
QSizeF renderedSceneSize(StudioContext *studio)
{
    if (studio && studio->renderThread) {
        const Graphics::Vector2 s = studio->renderThread->renderedSceneSize();
        if (s.x > 0.f && s.y > 0.f)
            return QSizeF(s.x, s.y);
    }
    // Reached without a renderer or while it reports an empty size. For a portrait scene 1920x1080
    // is turned into 1080x1920.
    QSize frame = outputFrameSize();
    if (studio && studio->sceneConfig && studio->sceneConfig->isPortrait())
        frame.transpose();
    return QSizeF(frame);
}

// "videoSource" of the add-source beacon by renderer source type
QString beaconSourceKind(Graphics::InputSourceType type)
{
    switch (type) {
    case Graphics::InputSourceType::Camera: return QStringLiteral("0");
    case Graphics::InputSourceType::Capture: return QStringLiteral("1");
    case Graphics::InputSourceType::Image: return QStringLiteral("2");
    }
    // A type outside the three gives an empty string, so the beacon carries no wrong number.
    return QString();
}

// Without a Pingback instance the beacon is dropped, so callers need no check of their own.
void sendBeacon(const QString &type, const QJsonObject &memo)
{
    if (Pingback *pingback = Pingback::instance())
        pingback->send(type, -1, memo);
}

// Searches the layout's direct items only, not nested layouts, and gives null when there is no
// layout or no spacer; layoutDisplays then leaves the titles as they are.
QSpacerItem *firstSpacer(QLayout *layout)
{
    if (!layout)
        return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        if (QSpacerItem *spacer = layout->itemAt(i)->spacerItem())
            return spacer;
    }
    return nullptr;
}

} // namespace

// An unusable stored value gives the default, so no scene scale is computed against
// a zero width or height.
QSize outputFrameSize()
{
    const QSize frame = AppConfig::frameSize();
    if (frame.width() <= 0 || frame.height() <= 0) {
        qWarning("[Scene] unusable output frame size %dx%d, using %dx%d", frame.width(),
                 frame.height(), kDefaultFrame.width(), kDefaultFrame.height());
        return kDefaultFrame;
    }
    return frame;
}

// Sets the first look and connects the lists, the surfaces and the renderer. studio must be set by
// now, while its scene configuration and renderer may still be null. The scene list is filled
// last, so its handlers are already connected when the tiles appear.
void UIMainWindow::setupSceneArea()
{
    // Director widgets wait for director mode.
    ui->directorTitles->hide();
    ui->directorButtons->hide();
    ui->liveDisplay->hide();
    ui->directorSync->setProperty("class", QStringLiteral("DialogMain"));
    ui->directorZoom->setProperty("class", QStringLiteral("DialogSlave"));
    // Without a focus policy a click on these leaves the keyboard focus where it was, for instance
    // on the edit display.
    ui->directorSync->setFocusPolicy(Qt::NoFocus);
    ui->directorZoom->setFocusPolicy(Qt::NoFocus);
    repolish(ui->directorSync);
    repolish(ui->directorZoom);
    ui->displayContainer->installEventFilter(this);
    // setPortrait hides displayBg for a moment; keeping its size while hidden stops a surrounding
    // layout from giving its place away.
    QSizePolicy bgPolicy = ui->displayBg->sizePolicy();
    bgPolicy.setRetainSizeWhenHidden(true);
    ui->displayBg->setSizePolicy(bgPolicy);
    updateDirectorButton();

    // Orientation switch.
    const bool portrait = studio->sceneConfig && studio->sceneConfig->isPortrait();
    qInfo("switched to %s scenes", portrait ? "portrait" : "landscape");
    ui->landscape->setProperty("class", portrait ? QStringLiteral("PortraitSwitch") : QStringLiteral("PortraitSwitchOn"));
    ui->portrait->setProperty("class", portrait ? QStringLiteral("PortraitSwitchOn") : QStringLiteral("PortraitSwitch"));
    for (QPushButton *b : {ui->landscape, ui->portrait}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::PointingHandCursor);
        repolish(b);
    }
    setCentreGaps(portrait);

    // Scene list.
    connect(ui->sceneList, &UISceneList::addClicked, this, &UIMainWindow::addScene);
    connect(ui->sceneList, &UISceneList::itemRemoved, this, &UIMainWindow::onSceneItemRemoved);
    connect(ui->sceneList, &UISceneList::showToastRequested, this, &UIMainWindow::showSceneToast);
    connect(ui->sceneList, &UISceneList::itemRenamed, this, &UIMainWindow::onSceneItemRenamed);
    connect(ui->sceneList, &UISceneList::itemChecked, this, &UIMainWindow::onSceneItemChecked);

    // Source list.
    UIInputSourceListWidget *list = ui->inputSources;
    // The source list and the edit display mirror each other: the signals here carry list actions
    // to the display or the renderer, and those of the display further down move, remove and check
    // the rows.
    connect(list, &UIInputSourceListWidget::itemChecked, this, &UIMainWindow::onSourceItemChecked);
    // The second argument is dropped because a removal is handled alike for both values.
    connect(list, &UIInputSourceListWidget::itemRemoved, this, [this](int id, bool) { onSourceItemRemoved(id); });
    connect(list, &UIInputSourceListWidget::itemMoved, this, &UIMainWindow::onSourceItemMoved);
    connect(list, &UIInputSourceListWidget::itemRenamed, this, &UIMainWindow::onSourceItemRenamed);
    connect(list, &UIInputSourceListWidget::itemVisibleClicked, this, &UIMainWindow::onSourceVisibleClicked);
    connect(list, &UIInputSourceListWidget::itemLockedClicked, this, &UIMainWindow::onSourceLockedClicked);
    connect(list, &UIInputSourceListWidget::fitItemRequested, this, &UIMainWindow::onSourceFitRequested);
    connect(list, &UIInputSourceListWidget::stackItemRequested, this, &UIMainWindow::onSourceStackRequested);
    connect(list, &UIInputSourceListWidget::setItemRequested, this, &UIMainWindow::onSourceSettingsRequested);
    connect(list, &UIInputSourceListWidget::showToastRequested, this, &UIMainWindow::showSceneToast);

    // Preview surfaces.
    UIDisplay *edit = ui->editDisplay;
    connect(edit, &UIDisplay::inputSourceRemoved, this, &UIMainWindow::onDisplaySourceRemoved);
    connect(edit, &UIDisplay::inputSourceStacked, this, &UIMainWindow::onDisplaySourceStacked);
    connect(edit, &UIDisplay::selectionChanged, this, &UIMainWindow::onDisplaySelectionChanged);
    connect(edit, &UIDisplay::setInputSourceRequested, this, &UIMainWindow::onSourceSettingsRequested);
    connect(edit, &UIDisplay::showFpsRequested, this, &UIMainWindow::onShowFpsRequested);
    // Completes a director switch that had to wait for the live surface; see enableDirectorMode.
    connect(ui->liveDisplay, &UIDisplay::displayCreated, this, &UIMainWindow::onLiveDisplayCreated);

    connect(ui->landscape, &QPushButton::clicked, this, [this] { setPortrait(false); });
    connect(ui->portrait, &QPushButton::clicked, this, [this] { setPortrait(true); });
    connect(ui->directorSync, &QPushButton::clicked, this, &UIMainWindow::onDirectorSync);
    connect(ui->directorZoom, &QPushButton::clicked, this, &UIMainWindow::onDirectorZoom);

    // The renderer's signals come from its own thread as well: the window as context
    // makes them arrive on the GUI thread.
    if (Graphics::RenderThread *renderer = studio->renderThread) {
        connect(renderer, &Graphics::RenderThread::inputSourceRenamed, this, &UIMainWindow::onSourceRenamed);
        connect(renderer, &Graphics::RenderThread::inputSourceChanges, this, &UIMainWindow::onSceneChanged);
        // The size in the signal is ignored: the handler asks renderedSceneSize, which also covers
        // an empty size.
        connect(renderer, &Graphics::RenderThread::renderedSceneSizeChanged, this,
                [this](float, float) { onRenderedSceneSizeChanged(); });
        connect(renderer, &Graphics::RenderThread::inputSourceOpened, this, &UIMainWindow::onRenderSourceOpened);
    }

    // The current scene's id is kept in pendingSceneId until onSceneItemChecked clears it.
    reloadSceneList(&pendingSceneId);
}

// Mapped to screen coordinates because the dialogs moved there are windows of their own.
QPoint UIMainWindow::sourceDialogPos() const
{
    return mapToGlobal(QPoint(16, 48));
}

void UIMainWindow::setCentreGaps(bool portraitScene)
{
    // The two unnamed gaps around the display area of the centre column.
    QVBoxLayout *column = ui->centerPanel;
    const int at = column->indexOf(ui->displayContainer);
    if (at < 0)
        return;
    // The gaps are found by their place next to displayContainer. At either end of the column
    // there is no neighbour, and spacerItem() gives null for an item that is not a spacer; in both
    // cases that side is left alone.
    QSpacerItem *above = at > 0 ? column->itemAt(at - 1)->spacerItem() : nullptr;
    QSpacerItem *below = at + 1 < column->count() ? column->itemAt(at + 1)->spacerItem() : nullptr;
    if (above)
        above->changeSize(20, portraitScene ? 15 : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    if (below)
        below->changeSize(20, 15, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A spacer's new size counts only once its layout has been invalidated.
    column->invalidate();
}

// ---- scenes

void UIMainWindow::reloadSceneList(int *currentId)
{
    if (!studio->sceneConfig)
        return;
    // Scene 1 stands if scenes() leaves the value unchanged.
    int current = 1;
    const QList<QPair<int, QString>> scenes = studio->sceneConfig->scenes(&current);
    ui->sceneList->setItems(scenes);
    ui->sceneList->flowLayout()->update();
    // Runs the pending layout events now, so the tiles have their places before the caller goes
    // on. User input is held back so that no click arrives while the list is half built.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (currentId)
        *currentId = current;
}

void UIMainWindow::addScene()
{
    const int n = ui->sceneList->flowLayout()->count() - 1; // the add button is last
    // The add button is an item too: four scenes make five items, n is 4 and a fifth scene may
    // still be added.
    if (n >= kMaxScenes) {
        showSceneToast(QStringLiteral("最多可添加%1个场景").arg(n));
        return;
    }
    if (!studio->sceneConfig)
        return;
    QString name;
    const int id = studio->sceneConfig->addScene(&name);
    ui->sceneList->addItem(id, name);
    ui->sceneList->flowLayout()->update();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    sendBeacon(QStringLiteral("live_add_scene"), {{QStringLiteral("order"), QString::number(n + 1)}});
    // The new scene takes the ordinary route, prompt included. If the user declines there, it
    // stays in the list while the old scene remains loaded.
    switchScene(id);
}

// Returns false only when the user declines the prompt. The running scene is saved before
// loadScene, which replaces the sources in the renderer. In the director branch true means
// accepted, not yet loaded.
bool UIMainWindow::switchScene(int id)
{
    AppConfig *config = AppConfig::instance();
    const QString tipsKey = QStringLiteral("App/showSwitchSceneTips");
    // Asked only when the switch would show on air: the live is running and director mode does not
    // hold a separate live picture.
    if (!directorMode && studio->state->living() && config->value(tipsKey, true).toBool()) {
        int result;
        {
            UISwitchScenePrompt prompt(this);
            result = prompt.exec();
            // Stored whatever the answer was, a refusal included.
            if (prompt.dontShowAgain())
                config->setValue(tipsKey, false);
        }
        if (result == 2) {
            // Preview only: the live picture stays while the chosen scene is edited.
            ui->director->setChecked(true);
            studio->saveScene(31);
            // The load travels as a callback because director mode may have to wait for its live
            // surface. It runs after the renderer has been given EnterFromSceneSwitch, so the
            // edited scene changes only then.
            enableDirectorMode(Graphics::SceneAction::EnterFromSceneSwitch, 1, [this, id] {
                ui->sceneList->select(id);
                loadScene(id);
            });
            return true;
        }
        if (result != 1)
            return false;
    }
    studio->saveScene(31);
    ui->sceneList->select(id);
    loadScene(id);
    return true;
}

// A check without a click, such as the one that follows the removal of a tile, loads at once: no
// question and no saving of the scene left behind. A click goes through switchScene, and the tile
// is selected only if that succeeds.
void UIMainWindow::onSceneItemChecked(int id, bool click)
{
    pendingSceneId = 0;
    if (!click) {
        loadScene(id);
        return;
    }
    if (switchScene(id))
        ui->sceneList->select(id);
}

// Replaces the renderer's sources and rebuilds the rows from what the renderer then reports. It
// does not save the scene being left; callers that need this do it first.
void UIMainWindow::loadScene(int id)
{
    if (!studio->sceneConfig || !studio->renderThread)
        return;
    // Stays at (-1, -1) if the scene has no stored size; the sources are then loaded unscaled.
    QSize saved(-1, -1);
    const QJsonArray inputs = studio->sceneConfig->loadScene(id, &saved);
    const QSize frame = outputFrameSize();

    Graphics::Vector3 scale(1.f, 1.f, 1.f);
    // Rescales a scene stored for another output size. From 1280x960 to 1920x1080 the factors are
    // 1.5 across and 1.125 down. Both sizes are in landscape terms, so a portrait scene gets them
    // swapped: 1.125 across and 1.5 down.
    if (saved.width() > 0 && saved.height() > 0 && saved != frame) {
        scale = Graphics::Vector3(float(double(frame.width()) / saved.width()),
                                  float(double(frame.height()) / saved.height()), 1.f);
        if (studio->sceneConfig->isPortrait())
            std::swap(scale.x, scale.y);
    }
    // Recorded only after the factors are computed, so the next load at this frame size does not
    // scale the scene a second time.
    if (saved != frame)
        studio->sceneConfig->setSceneSize(frame);
    studio->renderThread->loadInputSources(inputs, scale);

    ui->inputSources->clearItems();
    // Restored sources get their rows here, which is why onInputSourceOpened passes over those
    // marked fromJson.
    for (const Graphics::InputSourceInfo &info : studio->renderThread->inputSourceInfos())
        ui->inputSources->addItem(info.id, info.type, info.name, info.visible, info.locked, false);
    updateSourcePanel();
}

void UIMainWindow::onSceneItemRenamed(int id, const QString &name)
{
    if (studio->sceneConfig)
        studio->sceneConfig->renameScene(id, name);
}

void UIMainWindow::onSceneItemRemoved(int id)
{
    // The list has already picked another tile and had it loaded.
    if (studio->sceneConfig)
        studio->sceneConfig->removeScene(id);
}

// Saves first, while the configuration still matches the sources in the renderer, then flips the
// orientation, empties the renderer and loads the scene that is current for the new one. Asking
// for the orientation already set does nothing.
void UIMainWindow::setPortrait(bool portrait)
{
    SceneConfig *scenes = studio->sceneConfig;
    Graphics::RenderThread *renderer = studio->renderThread;
    if (!scenes || !renderer || portrait == scenes->isPortrait())
        return;
    studio->saveScene(31);
    Graphics::Vector2 size = renderer->sceneSize();
    scenes->setPortrait(portrait);

    ui->landscape->setProperty("class", portrait ? QStringLiteral("PortraitSwitch") : QStringLiteral("PortraitSwitchOn"));
    ui->portrait->setProperty("class", portrait ? QStringLiteral("PortraitSwitchOn") : QStringLiteral("PortraitSwitch"));
    repolish(ui->landscape);
    repolish(ui->portrait);

    renderer->clearInputSources();
    // The live scene has the old orientation as well; it is emptied here and filled again by
    // syncLiveScene once the new scene is loaded.
    if (directorMode)
        renderer->clearLiveScene();
    ui->inputSources->clearItems();

    // The size read before the change is turned, for example 1920x1080 into 1080x1920, before
    // sources for the new orientation are loaded.
    std::swap(size.x, size.y);
    renderer->setSceneSize(size);

    if (sourcePanel)
        sourcePanel->hide();
    // reloadSceneList processes events, so the background is hidden meanwhile to keep the
    // half-changed state from being painted.
    ui->displayBg->hide();
    int current = 1;
    reloadSceneList(&current);
    ui->displayBg->show();
    qInfo("switched to %s scenes", portrait ? "portrait" : "landscape");

    ui->sceneList->select(current);
    loadScene(current);
    ui->sceneList->repaint();
    if (directorMode)
        renderer->syncLiveScene();
}

// ---- sources

void UIMainWindow::on_addInputSource_clicked()
{
    // Taken before the dialog opens, so count + 1 is the new source's place in the beacon.
    const int count = ui->inputSources->count();
    if (count >= kMaxSources) {
        showSceneToast(QStringLiteral("最多可添加20个画面源"));
        return;
    }
    // Cleared first: if the dialog makes no source, onInputSourceAdded sees 0 and neither reports
    // nor removes one.
    lastCreatedSourceId = 0;
    int result;
    {
        // The source is created and handed to the renderer while the dialog is still open; the
        // dialog's result only decides whether it stays.
        UIInputSourceBrowser browser(this, studio->sceneConfig);
        connect(&browser, &UIInputSourceBrowser::inputSourceCreated, this, &UIMainWindow::addCreatedSource);
        browser.move(sourceDialogPos());
        result = browser.exec();
    }
    onInputSourceAdded(count + 1, lastCreatedSourceId, result == 1);
}

void UIMainWindow::onSourcePanelCamera()
{
    // There is no check against kMaxSources because updateSourcePanel shows this panel only for an
    // empty list.
    const int count = ui->inputSources->count();
    lastCreatedSourceId = 0;
    InputSourceSettingsLauncher launcher;
    connect(&launcher, &InputSourceSettingsLauncher::inputSourceCreated, this, &UIMainWindow::addCreatedSource);
    const QPoint pos = sourceDialogPos();
    const int result = launcher.launchCamera(this, nullptr, studio->sceneConfig, &pos);
    onInputSourceAdded(count + 1, lastCreatedSourceId, result == 1);
}

void UIMainWindow::onSourcePanelWindow()
{
    const int count = ui->inputSources->count();
    lastCreatedSourceId = 0;
    InputSourceSettingsLauncher launcher;
    connect(&launcher, &InputSourceSettingsLauncher::inputSourceCreated, this, &UIMainWindow::addCreatedSource);
    int result;
    {
        UICaptureSettings dialog(this, nullptr);
        // Passes the dialog's signal on through the launcher, so the source arrives by the same
        // route as in the camera and image handlers. The string form compares type names as text,
        // so the parameter must be spelt here as the classes declare it.
        connect(&dialog, SIGNAL(inputSourceCreated(Graphics::InputSource*)), &launcher,
                SIGNAL(inputSourceCreated(Graphics::InputSource*)));
        dialog.move(sourceDialogPos());
        result = dialog.exec();
    }
    onInputSourceAdded(count + 1, lastCreatedSourceId, result == 1);
}

void UIMainWindow::onSourcePanelImage()
{
    const int count = ui->inputSources->count();
    lastCreatedSourceId = 0;
    InputSourceSettingsLauncher launcher;
    connect(&launcher, &InputSourceSettingsLauncher::inputSourceCreated, this, &UIMainWindow::addCreatedSource);
    const int result = launcher.launchImage(this, nullptr);
    onInputSourceAdded(count + 1, lastCreatedSourceId, result == 1);
}

// Takes a raw pointer whose ownership moves to the renderer; without a renderer nobody would take
// it, so it is deleted here.
void UIMainWindow::addCreatedSource(Graphics::InputSource *source)
{
    if (!source)
        return;
    if (!studio->renderThread) {
        qCritical("FATAL [Scene] source created without a renderer: %s", qUtf8Printable(source->description()));
        delete source;
        return;
    }
    studio->renderThread->addInputSource(source);
    // Only the id is kept: the renderer owns the source from here on and may free it
    // (a failed open, a removal) while the dialog that made it is still running.
    lastCreatedSourceId = source->id();
}

// Settles a source once its dialog has closed. An id of 0 means none was made. An accepted one is
// looked up again by id because it may have gone in the meantime, and then no beacon is sent.
void UIMainWindow::onInputSourceAdded(int order, int sourceId, bool accepted)
{
    if (sourceId != 0) {
        if (accepted) {
            Graphics::InputSource *source =
                studio->renderThread ? studio->renderThread->findInputSource(sourceId) : nullptr;
            if (source)
                sendBeacon(QStringLiteral("live_add_source"),
                           {{QStringLiteral("videoSource"), beaconSourceKind(source->type())},
                            {QStringLiteral("order"), QString::number(order)}});
        } else {
            // Cancelled after the source was made: it goes again.
            removeSourceRow(sourceId, true);
            if (ui->editDisplay->display)
                ui->editDisplay->display->remove(sourceId);
        }
    }
    // A cancelled source leaves the display only after removeSourceRow has saved, so the scene is
    // saved again here.
    studio->saveScene(31);
}

// Edits an existing source: it is passed where the handlers for adding pass null, and no
// inputSourceCreated is connected, so nothing is added to the renderer from here. A null pos
// leaves the placement to the dialog.
void UIMainWindow::openInputSourceSettings(int id, const QPoint *pos)
{
    Graphics::InputSource *source = studio->renderThread ? studio->renderThread->findInputSource(id) : nullptr;
    if (!source) {
        qCritical("FATAL invalid input source id %d", id);
        return;
    }
    InputSourceSettingsLauncher launcher;
    switch (source->type()) {
    case Graphics::InputSourceType::Image:
        launcher.launchImage(this, source);
        break;
    case Graphics::InputSourceType::Camera:
        launcher.launchCamera(this, source, studio->sceneConfig, pos);
        break;
    case Graphics::InputSourceType::Capture: {
        UICaptureSettings dialog(this, source);
        if (pos)
            dialog.move(*pos);
        dialog.exec();
        break;
    }
    }
}

// The signal can be delivered later than it was sent, since the renderer has its own thread. Exit,
// a null pointer and a destroyed source are therefore sorted out before onInputSourceOpened works
// with it.
void UIMainWindow::onRenderSourceOpened(Graphics::InputSource *source, int err, bool notify)
{
    if (studio->state->exiting()) {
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

// Brings the list in line with the result of opening: a failed source loses its row, a new one
// gets a row and is selected. Without notify the list is left alone and the scene is just saved.
void UIMainWindow::onInputSourceOpened(Graphics::InputSource *source, int err, bool notify)
{
    // Restored sources get their rows from the scene load.
    if (source->property("fromJson").toBool()) {
        // Cleared on first use, so a later opening of the same source is treated like that of a
        // newly added one.
        source->setProperty("fromJson", false);
        return;
    }
    if (notify) {
        UIInputSourceListWidget *list = ui->inputSources;
        const int id = source->id();
        if (err != 0) {
            qCritical("remove input source '%s' from list, err %d", qUtf8Printable(source->description()), err);
            // The row may not exist, for instance when a new source fails on its first opening.
            const int row = list->findRow(id);
            if (row >= 0)
                list->removeItem(list->item(row));
            list->emptyHint()->setVisible(list->count() == 0);
            updateSourcePanel();
            // Here the display is told to drop the source itself only if it carries deleteOnFail;
            // otherwise just its row goes.
            if (source->property("deleteOnFail").toBool() && ui->editDisplay->display)
                ui->editDisplay->display->remove(id);
            updateSourcePanel();
        } else if (list->findRow(id) >= 0) {
            qWarning("input source '%s' already exist in list", qUtf8Printable(source->description()));
        } else {
            qInfo("add input source '%s' to list", qUtf8Printable(source->description()));
            list->addItem(id, int(source->type()), source->objectName(), source->isVisible(), source->isLocked(), true);
            updateSourcePanel();
            // The display follows only if the list could check the row, so the two do not show
            // different selections.
            if (list->checkItem(id)) {
                if (ui->editDisplay->display)
                    ui->editDisplay->display->select(id);
                ui->editDisplay->setFocus(Qt::OtherFocusReason);
            }
        }
    }
    studio->saveScene(31);
}

// The renderer is the authority on names: a rename typed in the list goes to it, and this notice
// writes the resulting name back into the row. An id without a row is ignored.
void UIMainWindow::onSourceRenamed(Graphics::InputSource *source)
{
    if (!source)
        return;
    const int row = ui->inputSources->findRow(source->id());
    if (row >= 0)
        ui->inputSources->sourceItem(row)->setName(source->objectName());
}

// Touches the list only; taking the source out of the renderer is up to the caller. A missing row
// is no error, because it may have been removed already, and the hint and the panel are still
// refreshed.
void UIMainWindow::removeSourceRow(int id, bool save)
{
    UIInputSourceListWidget *list = ui->inputSources;
    const int row = list->findRow(id);
    if (row >= 0)
        list->removeItem(list->item(row));
    // The hint shows only while the list has no rows.
    list->emptyHint()->setVisible(list->count() == 0);
    if (save)
        studio->saveScene(31);
    updateSourcePanel();
}

void UIMainWindow::on_clearInputSources_clicked()
{
    if (ui->inputSources->count() == 0) {
        showSceneToast(QStringLiteral("当前场景无画面源"));
        return;
    }
    UIMessageBox box(this, {QStringLiteral("是否清空该场景下所有画面源？")}, QStringLiteral("确认"),
                     QStringLiteral("取消"));
    // 0 is the refusal, on which nothing is touched.
    if (box.exec() == 0)
        return;
    if (studio->renderThread)
        studio->renderThread->clearInputSources();
    ui->inputSources->clearItems();
    // Saved only after both the renderer and the list are empty.
    studio->saveScene(31);
    updateSourcePanel();
}

// An empty scene in normal mode shows the source panel in place of the edit display. The director
// button's checked state is read rather than directorMode, so the panel also stays away while a
// switch is waiting for the live surface. The panel is created on first need and then kept.
void UIMainWindow::updateSourcePanel()
{
    const bool normalMode = AppConfig::streamMode() == 0;
    if (ui->inputSources->count() == 0 && !ui->director->isChecked() && normalMode) {
        if (!sourcePanel) {
            sourcePanel = new UIInputSourcePanel(this);
            connect(sourcePanel, &UIInputSourcePanel::cameraClicked, this, &UIMainWindow::onSourcePanelCamera);
            connect(sourcePanel, &UIInputSourcePanel::windowClicked, this, &UIMainWindow::onSourcePanelWindow);
            connect(sourcePanel, &UIInputSourcePanel::imageClicked, this, &UIMainWindow::onSourcePanelImage);
        }
        sourcePanel->show();
        sourcePanel->raise();
        // Has to follow show(), because layoutDisplays skips a hidden panel. With apply false only
        // the panel is placed and the surfaces keep their geometry.
        layoutDisplays(false, false);
        ui->editDisplay->hide();
        ui->displayContainer->update();
        return;
    }
    if (sourcePanel)
        sourcePanel->hide();
    // Outside normal mode the edit display stays hidden.
    ui->editDisplay->setVisible(normalMode);
    ui->displayContainer->update();
}

// ---- source list and edit display handlers

void UIMainWindow::onSourceItemChecked(int id)
{
    if (ui->editDisplay->display)
        ui->editDisplay->display->select(id);
}

void UIMainWindow::onSourceItemRemoved(int id)
{
    if (ui->editDisplay->display)
        ui->editDisplay->display->remove(id);
    else if (studio->renderThread)
        studio->renderThread->removeInputSource(id); // no surface yet: the renderer still drops it
    updateSourcePanel();
    studio->saveScene(31);
}

void UIMainWindow::onSourceItemMoved(int id, int delta)
{
    // Row 0 is the topmost source: a move down the list is a step down the stack.
    if (studio->renderThread)
        studio->renderThread->stackInputSource(id, -delta);
}

void UIMainWindow::onSourceItemRenamed(int id, const QString &name)
{
    if (studio->renderThread)
        studio->renderThread->setInputSourceName(id, name);
}

void UIMainWindow::onSourceVisibleClicked(int id, bool visible)
{
    if (studio->renderThread)
        studio->renderThread->setInputSourceVisible(id, visible);
}

void UIMainWindow::onSourceLockedClicked(int id, bool locked)
{
    if (studio->renderThread)
        studio->renderThread->setInputSourceLocked(id, locked);
}

void UIMainWindow::onSourceFitRequested(int id)
{
    if (ui->editDisplay->display)
        ui->editDisplay->display->fit(id);
}

void UIMainWindow::onSourceStackRequested(int id, int action)
{
    if (!ui->editDisplay->display)
        return;
    // The display returns how far the source really moved in the stack. Rows count the other way,
    // so a step of 2 up the stack becomes -2, two rows nearer the top.
    const int moved = ui->editDisplay->display->stackInputSource(id, action);
    ui->inputSources->moveItem(id, -moved, true);
}

void UIMainWindow::onSourceSettingsRequested(int id)
{
    const QPoint pos = sourceDialogPos();
    openInputSourceSettings(id, &pos);
}

void UIMainWindow::onDisplaySourceRemoved(int id)
{
    // The removal came from the display, so only the row is left to take away.
    removeSourceRow(id, true);
}

void UIMainWindow::onDisplaySourceStacked(int id, int delta)
{
    // The sign turns for the same reason as in onSourceStackRequested: higher in the stack means a
    // smaller row number.
    ui->inputSources->moveItem(id, -delta, false);
}

void UIMainWindow::onDisplaySelectionChanged(int id)
{
    // A negative id checks no row, so the list keeps the one it has.
    if (id >= 0)
        ui->inputSources->checkItem(id);
}

// The timer exists only while the figure is shown. Asking for it again reuses the timer and
// restarts its second; hiding deletes it, which is harmless if it was never made.
void UIMainWindow::onShowFpsRequested(bool show)
{
    if (show) {
        if (!fpsTimer) {
            fpsTimer = new QTimer(this);
            fpsTimer->setInterval(1000);
            connect(fpsTimer, &QTimer::timeout, this, &UIMainWindow::updateFpsLabel);
        }
        // Called directly so that the figure appears at once and not after the first second.
        updateFpsLabel();
        fpsTimer->start();
        return;
    }
    delete fpsTimer;
    fpsTimer = nullptr;
    ui->fps->setText(QString());
}

void UIMainWindow::updateFpsLabel()
{
    const int fps = studio->renderThread ? studio->renderThread->fps() : 0;
    // Held to three digits: 1200 is shown as 999. Without a renderer the label reads 0.
    ui->fps->setText(QStringLiteral(" ") + QString::number(std::min(fps, kMaxFpsShown)));
}

// ---- director mode

void UIMainWindow::on_director_clicked(bool checked)
{
    AppConfig *config = AppConfig::instance();
    // The button has already toggled when this runs, so a refusal in either direction must set it
    // back. setChecked emits no clicked signal, so this does not call the handler again.
    if (checked) {
        const QString tipsKey = QStringLiteral("App/showDirectorTips");
        if (config->value(tipsKey, true).toBool()) {
            int result;
            {
                UIDirectorPrompt prompt(this);
                result = prompt.exec();
                // The wish to skip the tip counts only together with a yes; a refusal leaves the
                // tip on for the next time.
                if (result != 0 && prompt.dontShowAgain())
                    config->setValue(tipsKey, false);
            }
            if (result == 0) {
                ui->director->setChecked(false);
                return;
            }
        }
        enableDirectorMode(Graphics::SceneAction::Enter, 0, nullptr);
        return;
    }
    int result;
    {
        UIMessageBox box(this, {QStringLiteral("退出导播模式后，当前预览画面将"), QStringLiteral("自动同步到直播，是否继续退出？")},
                         QStringLiteral("确认"), QStringLiteral("取消"));
        result = box.exec();
    }
    if (result == 0) {
        ui->director->setChecked(true);
        return;
    }
    // The third argument is empty because nothing has to follow the change; its path goes unused,
    // as leaving sends no beacon.
    enableDirectorMode(Graphics::SceneAction::Leave, 0, nullptr);
}

// Sets the mode at once but may delay the visible change. If the live surface exists, the change
// runs before this returns; otherwise it is kept in pendingDirectorApply until
// onLiveDisplayCreated. done runs last in both cases.
void UIMainWindow::enableDirectorMode(Graphics::SceneAction action, int path, std::function<void()> done)
{
    directorMode = action != Graphics::SceneAction::Leave;
    editSceneChanged = false;
    // path tells how the mode was entered: 0 from the director button, 1 from the scene prompt.
    // Passing -1 sends no beacon.
    if (directorMode && path != -1)
        sendBeacon(QStringLiteral("live_enter_mastermode"), {{QStringLiteral("path"), path}});
    updateDirectorButton();

    // Captures by value because it may run after this method has returned.
    auto apply = [this, action, done] {
        applyDirectorUi(action);
        ui->displayBg->setProperty("class", directorMode ? QStringLiteral("Background") : QString());
        repolish(ui->displayBg);
        if (done)
            done();
    };
    if (ui->liveDisplay->created) {
        apply();
        return;
    }
    // The live surface must exist before the renderer can draw the live scene: showing
    // it makes it create its display, and its displayCreated runs the change.
    pendingDirectorApply = apply;
    ui->liveDisplay->setVisible(directorMode);
}

void UIMainWindow::onLiveDisplayCreated()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // If the mode was left again before the surface appeared, the waiting change is not run.
    if (directorMode && pendingDirectorApply) {
        // Moved out and cleared before it runs, so another displayCreated arriving meanwhile finds
        // nothing to run twice.
        std::function<void()> apply = std::move(pendingDirectorApply);
        pendingDirectorApply = nullptr;
        apply();
    }
}

// Shows and places the widgets first and tells the renderer last, so the live scene is switched on
// when its surface already has its geometry.
void UIMainWindow::applyDirectorUi(Graphics::SceneAction action)
{
    const bool on = action != Graphics::SceneAction::Leave;
    if (on)
        qInfo("enter director mode, action %d", int(action));
    else
        qInfo("leave director mode");
    ui->liveDisplay->setVisible(on);
    ui->directorButtons->setVisible(on);
    ui->directorTitles->setVisible(on);
    if (!on) {
        // Leaving drops the zoom and restores the captions, so the next entry starts with the
        // edited scene large.
        liveZoomed = false;
        ui->directorLeftTitle->setText(QStringLiteral("预览画面"));
        ui->directorRightTitle->setText(QStringLiteral("直播画面"));
        ui->directorZoom->setText(QStringLiteral("放大直播画面"));
    }
    layoutDisplays(true, true);
    updateSourcePanel();
    if (studio->renderThread)
        studio->renderThread->enableLiveScene(action);
}

// The colour and the image follow directorMode, so this runs after the flag has changed.
void UIMainWindow::updateDirectorButton()
{
    UIImageButton *button = ui->director;
    button->setRadius(13);
    button->setBackground(Qt::black, 0.3f, 0.16f);
    const QColor color = directorMode ? QColor(255, 46, 67) : QColor(Qt::white);
    button->setText(QStringLiteral("导播"), 14, QRect(28, 0, 28, button->height()), 1.0f, color, Qt::AlignCenter);
    button->setImage(directorMode ? QStringLiteral("images:director_checked#4.png")
                                  : QStringLiteral("images:director_unchecked#4.png"),
                     QRect(7, 3, 20, 20));
}

void UIMainWindow::updateZoomButton()
{
    // The caption names the picture that the next press will enlarge, which is the one now small.
    ui->directorZoom->setText(liveZoomed ? QStringLiteral("放大预览画面") : QStringLiteral("放大直播画面"));
    layoutDisplays(true, true);
}

// Copies the edited scene to the live one only if onSceneChanged has noted a change since the last
// sync or mode switch.
void UIMainWindow::onDirectorSync()
{
    if (!editSceneChanged) {
        qInfo("no need to sync edit scene");
        return;
    }
    if (studio->renderThread)
        studio->renderThread->syncLiveScene();
    editSceneChanged = false;
}

void UIMainWindow::onDirectorZoom()
{
    liveZoomed = !liveZoomed;
    updateZoomButton();
}

void UIMainWindow::onSceneChanged()
{
    // The flag matters only for onDirectorSync; outside director mode there is no separate live
    // scene to catch up.
    if (directorMode)
        editSceneChanged = true;
}

// ---- display geometry

void UIMainWindow::layoutDisplays(bool apply, bool hideWhileMoving)
{
    // The geometry is computed first and written afterwards. bg is relative to controls, and edit
    // and live are relative to bg. With apply false the surfaces keep their place and only the
    // source panel is moved.
    const QSizeF scene = renderedSceneSize(studio);
    const double sceneW = scene.width();
    const double sceneH = scene.height();
    const double t = sceneW / sceneH; // both above zero: see renderedSceneSize
    const bool portraitScene = sceneW < sceneH;
    // Only the landscape layout has a large and a small slot. In portrait both are equal, so the
    // zoom has no effect and its button is hidden.
    const bool swap = liveZoomed && !portraitScene;
    QWidget *container = ui->displayContainer;
    const int W = container->width();
    const int H = container->height();
    const int Th = ui->directorTitles->height();
    const int Bh = ui->directorButtons->height();
    const QRect area = container->rect();

    QRect controls, bg, edit, live;
    bool hasLive = false;
    int rightSlotX = 0;
    if (!directorMode) {
        controls = bg = area;
        edit = fitInto(QSize(int(sceneW), int(sceneH)), area);
    } else {
        ui->directorZoom->setVisible(!portraitScene);
        ui->directorLeftTitle->setText(swap ? QStringLiteral("直播画面") : QStringLiteral("预览画面"));
        ui->directorRightTitle->setText(swap ? QStringLiteral("预览画面") : QStringLiteral("直播画面"));
        if (portraitScene) {
            // two equal surfaces side by side, 5-pixel margins and gap
            const int h = std::max(10, std::min(H - Th - Bh, int((W - 15) * 0.5 / t + 10)));
            // The height is bounded by the room between titles and buttons and by half the width.
            // With t = 0.5625, W = 915 and enough height, h is 810, g is 450 and the total is 915
            // again. The lower bound of 10 for h keeps g from going negative.
            const int g = int((h - 10) * t);
            const int total = 2 * g + 15;
            controls = fitInto(nonNegative(total, h + Th + Bh), area);
            // fitInto may scale controls beyond the total width, so bg is centred inside it.
            const int off = (controls.width() - total) / 2;
            bg = QRect(QPoint(off, Th), nonNegative(total, h));
            edit = QRect(QPoint(5, 5), nonNegative(g, h - 10));
            live = QRect(QPoint(g + 10, 5), nonNegative(g, h - 10));
        } else {
            // the edited scene three quarters, the live one a quarter, top-aligned
            const int total = std::max(15, std::min(W, int((H - 10 - Th - Bh) * t * 4 / 3 + 15)));
            // The 15 pixels are the left margin, the gap and the right margin. With a total of
            // 1215 at 16:9, q is 300, so the large picture is 900x506 at x 5 and the small one
            // 300x168 at x 910, ending 5 pixels before the edge.
            const int q = (total - 15) / 4;
            const int big = 3 * q;
            const int small = q;
            const int hb = int(big / t);
            controls = fitInto(nonNegative(total, hb + 10 + Th + Bh), area);
            const int off = (controls.width() - total) / 2;
            bg = QRect(QPoint(off, Th), nonNegative(total, hb + 10));
            edit = QRect(QPoint(5, 5), nonNegative(big, hb));
            live = QRect(QPoint(big + 10, 5), nonNegative(small, int(small / t)));
        }
        // Taken before the swap, because the title is aligned with the right slot, whichever
        // picture ends up there.
        rightSlotX = live.x();
        if (swap)
            std::swap(edit, live);
        hasLive = true;
    }

    if (apply) {
        ui->displayControls->setGeometry(controls);
        ui->displayBg->setGeometry(bg);

        UIDisplay *editDisplay = ui->editDisplay;
        // isHidden is true only for a widget hidden itself, not for one whose parent is invisible.
        // A display that updateSourcePanel has hidden is therefore not brought back by the move.
        const bool editShown = !editDisplay->isHidden();
        // A native window that only changes size may keep its old place on screen:
        // a 1-pixel move first makes it really move.
        if (!hideWhileMoving && directorMode)
            editDisplay->move(edit.x() - 1, edit.y());
        if (hideWhileMoving && editShown)
            editDisplay->hide();
        editDisplay->setGeometry(edit);

        if (hasLive) {
            if (QSpacerItem *spacer = firstSpacer(ui->directorTitles->layout())) {
                // Pushes the right title towards the right slot, less a fixed 68 pixels. The clamp
                // is for narrow layouts, where the difference turns negative.
                spacer->changeSize(std::max(0, rightSlotX - ui->directorLeftTitle->x() - 68), 10,
                                   QSizePolicy::Fixed, QSizePolicy::Fixed);
                ui->directorTitles->layout()->invalidate();
                ui->directorTitles->layout()->update();
            }
            UIDisplay *liveDisplay = ui->liveDisplay;
            const bool liveShown = !liveDisplay->isHidden();
            if (hideWhileMoving && liveShown)
                liveDisplay->hide();
            if (sourcePanel)
                sourcePanel->hide();
            if (!hideWhileMoving && directorMode)
                liveDisplay->move(live.x() - 1, live.y());
            liveDisplay->setGeometry(live);
            // Both surfaces are placed before either is shown again, so neither appears over the
            // other's old place.
            if (hideWhileMoving) {
                if (liveShown)
                    liveDisplay->show();
                if (editShown)
                    editDisplay->show();
            }
        } else if (hideWhileMoving && editShown) {
            editDisplay->show();
        }
    }

    // The panel is a child of the window, so the container's origin is mapped into it and the
    // panel centred there. With the container at (200, 100), 800x600 in size, and an edit picture
    // of 800x450, it lands at (200, 175). The minimum width may make it wider than the picture.
    if (sourcePanel && !sourcePanel->isHidden() && ui->liveDisplay->isHidden()) {
        const int w = std::max(sourcePanel->minimumWidth(), edit.width());
        const int h = edit.height();
        const QPoint origin = container->mapTo(this, QPoint(0, 0));
        sourcePanel->setGeometry(origin.x() + (W - w) / 2, origin.y() + (H - h) / 2, w, h);
    }

    // Comes after the surfaces because the player is sized from displayBg, which has only now
    // received its geometry.
    if (apply)
        updatePlayerGeometry();
}

// Only stream mode 1 with an existing player window has something to place. The scene is fitted
// into displayBg, and an unchanged rectangle returns early, which spares the log and the native
// window a needless update.
void UIMainWindow::updatePlayerGeometry()
{
    if (AppConfig::streamMode() != 1 || !preview->playerWindow())
        return;
    const QSizeF scene = renderedSceneSize(studio);
    const QRect area = ui->displayBg->rect();
    const QRect rect = fitInto(QSize(int(scene.width()), int(scene.height())), area);
    const QRect old = preview->playerWindow()->geometry();
    if (rect == old)
        return;
    qInfo("[Preview] update player geometry: portrait=%s, scene=%.0fx%.0f, displayBg=%dx%d, "
          "player=(%d,%d %dx%d), old=(%d,%d %dx%d)",
          scene.height() > scene.width() ? "true" : "false", scene.width(), scene.height(), area.width(),
          area.height(), rect.x(), rect.y(), rect.width(), rect.height(), old.x(), old.y(), old.width(),
          old.height());
    preview->playerWindow()->setGeometry(rect);
}

void UIMainWindow::onRenderedSceneSizeChanged()
{
    // The signal can still arrive during exit, when the layout is no longer touched.
    if (studio->state->exiting())
        return;
    const QSizeF scene = renderedSceneSize(studio);
    setCentreGaps(scene.height() > scene.width());
    ui->centerPanel->update();
    // Makes the column take up the new gaps at once, so layoutDisplays reads the container's final
    // size and not the one from before the change.
    ui->centerPanel->activate();
    // The surfaces stay visible while they move, unlike in a director switch, which hides them for
    // the change.
    layoutDisplays(true, false);
}
