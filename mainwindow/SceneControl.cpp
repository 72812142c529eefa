// The main window's scenes and sources: the scene list, the source list, the two
// preview surfaces and director mode, kept in step with the renderer.
#include "mainwindow/SceneControl.h"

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

constexpr int kMaxScenes = 5;
constexpr int kMaxSources = 20;
constexpr int kMaxFpsShown = 999;
const QSize kDefaultFrame(1920, 1080);

void repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

// size scaled into area with its aspect kept, centred in it
QRect fitInto(const QSize &size, const QRect &area)
{
    if (size.width() <= 0 || size.height() <= 0 || area.width() <= 0 || area.height() <= 0)
        return QRect(area.topLeft(), QSize(std::max(0, area.width()), std::max(0, area.height())));
    const QSize scaled = size.scaled(area.size(), Qt::KeepAspectRatio);
    return QRect(area.left() + (area.width() - scaled.width()) / 2,
                 area.top() + (area.height() - scaled.height()) / 2, scaled.width(), scaled.height());
}

QSize nonNegative(int w, int h)
{
    return QSize(std::max(0, w), std::max(0, h));
}

// The picture the renderer composes. Before its first frame (or after it is gone) it
// may report nothing; the output frame in the scene's orientation stands in, so the
// layout never divides by a zero height.
QSizeF renderedSceneSize(StudioContext *m_studio)
{
    if (m_studio && m_studio->renderThread) {
        const Graphics::Vector2 s = m_studio->renderThread->renderedSceneSize();
        if (s.x > 0.f && s.y > 0.f)
            return QSizeF(s.x, s.y);
    }
    QSize frame = outputFrameSize();
    if (m_studio && m_studio->sceneConfig && m_studio->sceneConfig->isPortrait())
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
    return QString();
}

void sendBeacon(const QString &type, const QJsonObject &memo)
{
    if (Pingback *pingback = Pingback::instance())
        pingback->send(type, -1, memo);
}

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

SceneControl::SceneControl(Ui::MainWindow *form, QWidget *window, StudioContext *studio, ExternalPreview *preview,
                           QObject *parent)
    : QObject(parent), ui(form), m_window(window), m_studio(studio), m_preview(preview)
{
    // Director widgets wait for director mode.
    ui->directorTitles->hide();
    ui->directorButtons->hide();
    ui->liveDisplay->hide();
    ui->directorSync->setProperty("class", QStringLiteral("DialogMain"));
    ui->directorZoom->setProperty("class", QStringLiteral("DialogSlave"));
    ui->directorSync->setFocusPolicy(Qt::NoFocus);
    ui->directorZoom->setFocusPolicy(Qt::NoFocus);
    repolish(ui->directorSync);
    repolish(ui->directorZoom);
    ui->displayContainer->installEventFilter(this);
    QSizePolicy bgPolicy = ui->displayBg->sizePolicy();
    bgPolicy.setRetainSizeWhenHidden(true);
    ui->displayBg->setSizePolicy(bgPolicy);
    updateDirectorButton();

    // Orientation switch.
    const bool portrait = m_studio->sceneConfig && m_studio->sceneConfig->isPortrait();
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
    connect(ui->sceneList, &UISceneList::addClicked, this, &SceneControl::addScene);
    connect(ui->sceneList, &UISceneList::itemRemoved, this, &SceneControl::onSceneItemRemoved);
    connect(ui->sceneList, &UISceneList::showToastRequested, this, &SceneControl::toast);
    connect(ui->sceneList, &UISceneList::itemRenamed, this, &SceneControl::onSceneItemRenamed);
    connect(ui->sceneList, &UISceneList::itemChecked, this, &SceneControl::onSceneItemChecked);

    // Source list.
    UIInputSourceListWidget *list = ui->inputSources;
    connect(list, &UIInputSourceListWidget::itemChecked, this, &SceneControl::onSourceItemChecked);
    connect(list, &UIInputSourceListWidget::itemRemoved, this, [this](int id, bool) { onSourceItemRemoved(id); });
    connect(list, &UIInputSourceListWidget::itemMoved, this, &SceneControl::onSourceItemMoved);
    connect(list, &UIInputSourceListWidget::itemRenamed, this, &SceneControl::onSourceItemRenamed);
    connect(list, &UIInputSourceListWidget::itemVisibleClicked, this, &SceneControl::onSourceVisibleClicked);
    connect(list, &UIInputSourceListWidget::itemLockedClicked, this, &SceneControl::onSourceLockedClicked);
    connect(list, &UIInputSourceListWidget::fitItemRequested, this, &SceneControl::onSourceFitRequested);
    connect(list, &UIInputSourceListWidget::stackItemRequested, this, &SceneControl::onSourceStackRequested);
    connect(list, &UIInputSourceListWidget::setItemRequested, this, &SceneControl::onSourceSettingsRequested);
    connect(list, &UIInputSourceListWidget::showToastRequested, this, &SceneControl::toast);

    // Preview surfaces.
    UIDisplay *edit = ui->editDisplay;
    connect(edit, &UIDisplay::inputSourceRemoved, this, &SceneControl::onDisplaySourceRemoved);
    connect(edit, &UIDisplay::inputSourceStacked, this, &SceneControl::onDisplaySourceStacked);
    connect(edit, &UIDisplay::selectionChanged, this, &SceneControl::onDisplaySelectionChanged);
    connect(edit, &UIDisplay::setInputSourceRequested, this, &SceneControl::onSourceSettingsRequested);
    connect(edit, &UIDisplay::showFpsRequested, this, &SceneControl::onShowFpsRequested);
    connect(ui->liveDisplay, &UIDisplay::displayCreated, this, &SceneControl::onLiveDisplayCreated);

    connect(ui->landscape, &QPushButton::clicked, this, [this] { setPortrait(false); });
    connect(ui->portrait, &QPushButton::clicked, this, [this] { setPortrait(true); });
    connect(ui->directorSync, &QPushButton::clicked, this, &SceneControl::onDirectorSync);
    connect(ui->directorZoom, &QPushButton::clicked, this, &SceneControl::onDirectorZoom);

    // The renderer's signals come from its own thread as well: the window as context
    // makes them arrive on the GUI thread.
    if (Graphics::RenderThread *renderer = m_studio->renderThread) {
        connect(renderer, &Graphics::RenderThread::inputSourceRenamed, this, &SceneControl::onSourceRenamed);
        connect(renderer, &Graphics::RenderThread::inputSourceChanges, this, &SceneControl::onSceneChanged);
        connect(renderer, &Graphics::RenderThread::renderedSceneSizeChanged, this,
                [this](float, float) { onRenderedSceneSizeChanged(); });
        connect(renderer, &Graphics::RenderThread::inputSourceOpened, this, &SceneControl::onRenderSourceOpened);
    }

    reloadSceneList(&m_pendingSceneId);
}

bool SceneControl::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->displayContainer && event->type() == QEvent::Resize)
        layoutDisplays(true, false);
    return QObject::eventFilter(watched, event);
}

QPoint SceneControl::sourceDialogPos() const
{
    return m_window->mapToGlobal(QPoint(16, 48));
}

void SceneControl::setCentreGaps(bool portraitScene)
{
    // The two unnamed gaps around the display area of the centre column.
    QVBoxLayout *column = ui->centerPanel;
    const int at = column->indexOf(ui->displayContainer);
    if (at < 0)
        return;
    QSpacerItem *above = at > 0 ? column->itemAt(at - 1)->spacerItem() : nullptr;
    QSpacerItem *below = at + 1 < column->count() ? column->itemAt(at + 1)->spacerItem() : nullptr;
    if (above)
        above->changeSize(20, portraitScene ? 15 : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    if (below)
        below->changeSize(20, 15, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->invalidate();
}

// ---- scenes

void SceneControl::reloadSceneList(int *currentId)
{
    if (!m_studio->sceneConfig)
        return;
    int current = 1;
    const QList<QPair<int, QString>> scenes = m_studio->sceneConfig->scenes(&current);
    ui->sceneList->setItems(scenes);
    ui->sceneList->flowLayout()->update();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (currentId)
        *currentId = current;
}

void SceneControl::addScene()
{
    const int n = ui->sceneList->flowLayout()->count() - 1; // the add button is last
    if (n >= kMaxScenes) {
        emit toast(QStringLiteral("最多可添加%1个场景").arg(n));
        return;
    }
    if (!m_studio->sceneConfig)
        return;
    QString name;
    const int id = m_studio->sceneConfig->addScene(&name);
    ui->sceneList->addItem(id, name);
    ui->sceneList->flowLayout()->update();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    sendBeacon(QStringLiteral("live_add_scene"), {{QStringLiteral("order"), QString::number(n + 1)}});
    switchScene(id);
}

bool SceneControl::switchScene(int id)
{
    AppConfig *config = AppConfig::instance();
    const QString tipsKey = QStringLiteral("App/showSwitchSceneTips");
    if (!m_directorMode && m_studio->state->living() && config->value(tipsKey, true).toBool()) {
        int result;
        {
            UISwitchScenePrompt prompt(m_window);
            result = prompt.exec();
            if (prompt.dontShowAgain())
                config->setValue(tipsKey, false);
        }
        if (result == 2) {
            // Preview only: the live picture stays while the chosen scene is edited.
            ui->director->setChecked(true);
            m_studio->saveScene(31);
            enableDirectorMode(Graphics::SceneAction::EnterFromSceneSwitch, 1, [this, id] {
                ui->sceneList->select(id);
                loadScene(id);
            });
            return true;
        }
        if (result != 1)
            return false;
    }
    m_studio->saveScene(31);
    ui->sceneList->select(id);
    loadScene(id);
    return true;
}

void SceneControl::onSceneItemChecked(int id, bool click)
{
    m_pendingSceneId = 0;
    if (!click) {
        loadScene(id);
        return;
    }
    if (switchScene(id))
        ui->sceneList->select(id);
}

void SceneControl::loadScene(int id)
{
    if (!m_studio->sceneConfig || !m_studio->renderThread)
        return;
    QSize saved(-1, -1);
    const QJsonArray inputs = m_studio->sceneConfig->loadScene(id, &saved);
    const QSize frame = outputFrameSize();

    Graphics::Vector3 scale(1.f, 1.f, 1.f);
    if (saved.width() > 0 && saved.height() > 0 && saved != frame) {
        scale = Graphics::Vector3(float(double(frame.width()) / saved.width()),
                                  float(double(frame.height()) / saved.height()), 1.f);
        if (m_studio->sceneConfig->isPortrait())
            std::swap(scale.x, scale.y);
    }
    if (saved != frame)
        m_studio->sceneConfig->setSceneSize(frame);
    m_studio->renderThread->loadInputSources(inputs, scale);

    ui->inputSources->clearItems();
    for (const Graphics::InputSourceInfo &info : m_studio->renderThread->inputSourceInfos())
        ui->inputSources->addItem(info.id, info.type, info.name, info.visible, info.locked, false);
    updateSourcePanel();
}

void SceneControl::onSceneItemRenamed(int id, const QString &name)
{
    if (m_studio->sceneConfig)
        m_studio->sceneConfig->renameScene(id, name);
}

void SceneControl::onSceneItemRemoved(int id)
{
    // The list has already picked another tile and had it loaded.
    if (m_studio->sceneConfig)
        m_studio->sceneConfig->removeScene(id);
}

void SceneControl::setPortrait(bool portrait)
{
    SceneConfig *scenes = m_studio->sceneConfig;
    Graphics::RenderThread *renderer = m_studio->renderThread;
    if (!scenes || !renderer || portrait == scenes->isPortrait())
        return;
    m_studio->saveScene(31);
    Graphics::Vector2 size = renderer->sceneSize();
    scenes->setPortrait(portrait);

    ui->landscape->setProperty("class", portrait ? QStringLiteral("PortraitSwitch") : QStringLiteral("PortraitSwitchOn"));
    ui->portrait->setProperty("class", portrait ? QStringLiteral("PortraitSwitchOn") : QStringLiteral("PortraitSwitch"));
    repolish(ui->landscape);
    repolish(ui->portrait);

    renderer->clearInputSources();
    if (m_directorMode)
        renderer->clearLiveScene();
    ui->inputSources->clearItems();

    std::swap(size.x, size.y);
    renderer->setSceneSize(size);

    if (m_sourcePanel)
        m_sourcePanel->hide();
    ui->displayBg->hide();
    int current = 1;
    reloadSceneList(&current);
    ui->displayBg->show();
    qInfo("switched to %s scenes", portrait ? "portrait" : "landscape");

    ui->sceneList->select(current);
    loadScene(current);
    ui->sceneList->repaint();
    if (m_directorMode)
        renderer->syncLiveScene();
}

// ---- sources

void SceneControl::addInputSource()
{
    const int count = ui->inputSources->count();
    if (count >= kMaxSources) {
        emit toast(QStringLiteral("最多可添加20个画面源"));
        return;
    }
    m_lastCreatedSourceId = 0;
    int result;
    {
        UIInputSourceBrowser browser(m_window, m_studio->sceneConfig);
        connect(&browser, &UIInputSourceBrowser::inputSourceCreated, this, &SceneControl::addCreatedSource);
        browser.move(sourceDialogPos());
        result = browser.exec();
    }
    onInputSourceAdded(count + 1, m_lastCreatedSourceId, result == 1);
}

void SceneControl::onSourcePanelCamera()
{
    const int count = ui->inputSources->count();
    m_lastCreatedSourceId = 0;
    InputSourceSettingsLauncher launcher;
    connect(&launcher, &InputSourceSettingsLauncher::inputSourceCreated, this, &SceneControl::addCreatedSource);
    const QPoint pos = sourceDialogPos();
    const int result = launcher.launchCamera(m_window, nullptr, m_studio->sceneConfig, &pos);
    onInputSourceAdded(count + 1, m_lastCreatedSourceId, result == 1);
}

void SceneControl::onSourcePanelWindow()
{
    const int count = ui->inputSources->count();
    m_lastCreatedSourceId = 0;
    InputSourceSettingsLauncher launcher;
    connect(&launcher, &InputSourceSettingsLauncher::inputSourceCreated, this, &SceneControl::addCreatedSource);
    int result;
    {
        UICaptureSettings dialog(m_window, nullptr);
        connect(&dialog, SIGNAL(inputSourceCreated(Graphics::InputSource*)), &launcher,
                SIGNAL(inputSourceCreated(Graphics::InputSource*)));
        dialog.move(sourceDialogPos());
        result = dialog.exec();
    }
    onInputSourceAdded(count + 1, m_lastCreatedSourceId, result == 1);
}

void SceneControl::onSourcePanelImage()
{
    const int count = ui->inputSources->count();
    m_lastCreatedSourceId = 0;
    InputSourceSettingsLauncher launcher;
    connect(&launcher, &InputSourceSettingsLauncher::inputSourceCreated, this, &SceneControl::addCreatedSource);
    const int result = launcher.launchImage(m_window, nullptr);
    onInputSourceAdded(count + 1, m_lastCreatedSourceId, result == 1);
}

void SceneControl::addCreatedSource(Graphics::InputSource *source)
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

void SceneControl::onInputSourceAdded(int order, int sourceId, bool accepted)
{
    if (sourceId != 0) {
        if (accepted) {
            Graphics::InputSource *source =
                m_studio->renderThread ? m_studio->renderThread->findInputSource(sourceId) : nullptr;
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
    m_studio->saveScene(31);
}

void SceneControl::openInputSourceSettings(int id, const QPoint *pos)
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

void SceneControl::onRenderSourceOpened(Graphics::InputSource *source, int err, bool notify)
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

void SceneControl::onInputSourceOpened(Graphics::InputSource *source, int err, bool notify)
{
    // Restored sources get their rows from the scene load.
    if (source->property("fromJson").toBool()) {
        source->setProperty("fromJson", false);
        return;
    }
    if (notify) {
        UIInputSourceListWidget *list = ui->inputSources;
        const int id = source->id();
        if (err != 0) {
            qCritical("remove input source '%s' from list, err %d", qUtf8Printable(source->description()), err);
            const int row = list->findRow(id);
            if (row >= 0)
                list->removeItem(list->item(row));
            list->emptyHint()->setVisible(list->count() == 0);
            updateSourcePanel();
            if (source->property("deleteOnFail").toBool() && ui->editDisplay->display)
                ui->editDisplay->display->remove(id);
            updateSourcePanel();
        } else if (list->findRow(id) >= 0) {
            qWarning("input source '%s' already exist in list", qUtf8Printable(source->description()));
        } else {
            qInfo("add input source '%s' to list", qUtf8Printable(source->description()));
            list->addItem(id, int(source->type()), source->objectName(), source->isVisible(), source->isLocked(), true);
            updateSourcePanel();
            if (list->checkItem(id)) {
                if (ui->editDisplay->display)
                    ui->editDisplay->display->select(id);
                ui->editDisplay->setFocus(Qt::OtherFocusReason);
            }
        }
    }
    m_studio->saveScene(31);
}

void SceneControl::onSourceRenamed(Graphics::InputSource *source)
{
    if (!source)
        return;
    const int row = ui->inputSources->findRow(source->id());
    if (row >= 0)
        ui->inputSources->sourceItem(row)->setName(source->objectName());
}

void SceneControl::removeSourceRow(int id, bool save)
{
    UIInputSourceListWidget *list = ui->inputSources;
    const int row = list->findRow(id);
    if (row >= 0)
        list->removeItem(list->item(row));
    list->emptyHint()->setVisible(list->count() == 0);
    if (save)
        m_studio->saveScene(31);
    updateSourcePanel();
}

void SceneControl::clearInputSources()
{
    if (ui->inputSources->count() == 0) {
        emit toast(QStringLiteral("当前场景无画面源"));
        return;
    }
    UIMessageBox box(m_window, {QStringLiteral("是否清空该场景下所有画面源？")}, QStringLiteral("确认"),
                     QStringLiteral("取消"));
    if (box.exec() == 0)
        return;
    if (m_studio->renderThread)
        m_studio->renderThread->clearInputSources();
    ui->inputSources->clearItems();
    m_studio->saveScene(31);
    updateSourcePanel();
}

void SceneControl::updateSourcePanel()
{
    const bool normalMode = AppConfig::streamMode() == 0;
    if (ui->inputSources->count() == 0 && !ui->director->isChecked() && normalMode) {
        if (!m_sourcePanel) {
            m_sourcePanel = new UIInputSourcePanel(m_window);
            connect(m_sourcePanel, &UIInputSourcePanel::cameraClicked, this, &SceneControl::onSourcePanelCamera);
            connect(m_sourcePanel, &UIInputSourcePanel::windowClicked, this, &SceneControl::onSourcePanelWindow);
            connect(m_sourcePanel, &UIInputSourcePanel::imageClicked, this, &SceneControl::onSourcePanelImage);
        }
        m_sourcePanel->show();
        m_sourcePanel->raise();
        layoutDisplays(false, false);
        ui->editDisplay->hide();
        ui->displayContainer->update();
        return;
    }
    if (m_sourcePanel)
        m_sourcePanel->hide();
    ui->editDisplay->setVisible(normalMode);
    ui->displayContainer->update();
}

// ---- source list and edit display handlers

void SceneControl::onSourceItemChecked(int id)
{
    if (ui->editDisplay->display)
        ui->editDisplay->display->select(id);
}

void SceneControl::onSourceItemRemoved(int id)
{
    if (ui->editDisplay->display)
        ui->editDisplay->display->remove(id);
    else if (m_studio->renderThread)
        m_studio->renderThread->removeInputSource(id); // no surface yet: the renderer still drops it
    updateSourcePanel();
    m_studio->saveScene(31);
}

void SceneControl::onSourceItemMoved(int id, int delta)
{
    // Row 0 is the topmost source: a move down the list is a step down the stack.
    if (m_studio->renderThread)
        m_studio->renderThread->stackInputSource(id, -delta);
}

void SceneControl::onSourceItemRenamed(int id, const QString &name)
{
    if (m_studio->renderThread)
        m_studio->renderThread->setInputSourceName(id, name);
}

void SceneControl::onSourceVisibleClicked(int id, bool visible)
{
    if (m_studio->renderThread)
        m_studio->renderThread->setInputSourceVisible(id, visible);
}

void SceneControl::onSourceLockedClicked(int id, bool locked)
{
    if (m_studio->renderThread)
        m_studio->renderThread->setInputSourceLocked(id, locked);
}

void SceneControl::onSourceFitRequested(int id)
{
    if (ui->editDisplay->display)
        ui->editDisplay->display->fit(id);
}

void SceneControl::onSourceStackRequested(int id, int action)
{
    if (!ui->editDisplay->display)
        return;
    const int moved = ui->editDisplay->display->stackInputSource(id, action);
    ui->inputSources->moveItem(id, -moved, true);
}

void SceneControl::onSourceSettingsRequested(int id)
{
    const QPoint pos = sourceDialogPos();
    openInputSourceSettings(id, &pos);
}

void SceneControl::onDisplaySourceRemoved(int id)
{
    removeSourceRow(id, true);
}

void SceneControl::onDisplaySourceStacked(int id, int delta)
{
    ui->inputSources->moveItem(id, -delta, false);
}

void SceneControl::onDisplaySelectionChanged(int id)
{
    if (id >= 0)
        ui->inputSources->checkItem(id);
}

void SceneControl::onShowFpsRequested(bool show)
{
    if (show) {
        if (!m_fpsTimer) {
            m_fpsTimer = new QTimer(this);
            m_fpsTimer->setInterval(1000);
            connect(m_fpsTimer, &QTimer::timeout, this, &SceneControl::updateFpsLabel);
        }
        updateFpsLabel();
        m_fpsTimer->start();
        return;
    }
    delete m_fpsTimer;
    m_fpsTimer = nullptr;
    ui->fps->setText(QString());
}

void SceneControl::updateFpsLabel()
{
    const int fps = m_studio->renderThread ? m_studio->renderThread->fps() : 0;
    ui->fps->setText(QStringLiteral(" ") + QString::number(std::min(fps, kMaxFpsShown)));
}

// ---- director mode

void SceneControl::toggleDirector(bool checked)
{
    AppConfig *config = AppConfig::instance();
    if (checked) {
        const QString tipsKey = QStringLiteral("App/showDirectorTips");
        if (config->value(tipsKey, true).toBool()) {
            int result;
            {
                UIDirectorPrompt prompt(m_window);
                result = prompt.exec();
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
        UIMessageBox box(m_window, {QStringLiteral("退出导播模式后，当前预览画面将"), QStringLiteral("自动同步到直播，是否继续退出？")},
                         QStringLiteral("确认"), QStringLiteral("取消"));
        result = box.exec();
    }
    if (result == 0) {
        ui->director->setChecked(true);
        return;
    }
    enableDirectorMode(Graphics::SceneAction::Leave, 0, nullptr);
}

void SceneControl::enableDirectorMode(Graphics::SceneAction action, int path, std::function<void()> done)
{
    m_directorMode = action != Graphics::SceneAction::Leave;
    m_editSceneChanged = false;
    if (m_directorMode && path != -1)
        sendBeacon(QStringLiteral("live_enter_mastermode"), {{QStringLiteral("path"), path}});
    updateDirectorButton();

    auto apply = [this, action, done] {
        applyDirectorUi(action);
        ui->displayBg->setProperty("class", m_directorMode ? QStringLiteral("Background") : QString());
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
    m_pendingDirectorApply = apply;
    ui->liveDisplay->setVisible(m_directorMode);
}

void SceneControl::onLiveDisplayCreated()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (m_directorMode && m_pendingDirectorApply) {
        std::function<void()> apply = std::move(m_pendingDirectorApply);
        m_pendingDirectorApply = nullptr;
        apply();
    }
}

void SceneControl::applyDirectorUi(Graphics::SceneAction action)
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
        m_liveZoomed = false;
        ui->directorLeftTitle->setText(QStringLiteral("预览画面"));
        ui->directorRightTitle->setText(QStringLiteral("直播画面"));
        ui->directorZoom->setText(QStringLiteral("放大直播画面"));
    }
    layoutDisplays(true, true);
    updateSourcePanel();
    if (m_studio->renderThread)
        m_studio->renderThread->enableLiveScene(action);
}

void SceneControl::updateDirectorButton()
{
    UIImageButton *button = ui->director;
    button->setRadius(13);
    button->setBackground(Qt::black, 0.3f, 0.16f);
    const QColor color = m_directorMode ? QColor(255, 46, 67) : QColor(Qt::white);
    button->setText(QStringLiteral("导播"), 14, QRect(28, 0, 28, button->height()), 1.0f, color, Qt::AlignCenter);
    button->setImage(m_directorMode ? QStringLiteral("images:director_checked#4.png")
                                  : QStringLiteral("images:director_unchecked#4.png"),
                     QRect(7, 3, 20, 20));
}

void SceneControl::updateZoomButton()
{
    ui->directorZoom->setText(m_liveZoomed ? QStringLiteral("放大预览画面") : QStringLiteral("放大直播画面"));
    layoutDisplays(true, true);
}

void SceneControl::onDirectorSync()
{
    if (!m_editSceneChanged) {
        qInfo("no need to sync edit scene");
        return;
    }
    if (m_studio->renderThread)
        m_studio->renderThread->syncLiveScene();
    m_editSceneChanged = false;
}

void SceneControl::onDirectorZoom()
{
    m_liveZoomed = !m_liveZoomed;
    updateZoomButton();
}

void SceneControl::onSceneChanged()
{
    if (m_directorMode)
        m_editSceneChanged = true;
}

// ---- display geometry

void SceneControl::layoutDisplays(bool apply, bool hideWhileMoving)
{
    const QSizeF scene = renderedSceneSize(m_studio);
    const double sceneW = scene.width();
    const double sceneH = scene.height();
    const double t = sceneW / sceneH; // both above zero: see renderedSceneSize
    const bool portraitScene = sceneW < sceneH;
    const bool swap = m_liveZoomed && !portraitScene;
    QWidget *container = ui->displayContainer;
    const int W = container->width();
    const int H = container->height();
    const int Th = ui->directorTitles->height();
    const int Bh = ui->directorButtons->height();
    const QRect area = container->rect();

    QRect controls, bg, edit, live;
    bool hasLive = false;
    int rightSlotX = 0;
    if (!m_directorMode) {
        controls = bg = area;
        edit = fitInto(QSize(int(sceneW), int(sceneH)), area);
    } else {
        ui->directorZoom->setVisible(!portraitScene);
        ui->directorLeftTitle->setText(swap ? QStringLiteral("直播画面") : QStringLiteral("预览画面"));
        ui->directorRightTitle->setText(swap ? QStringLiteral("预览画面") : QStringLiteral("直播画面"));
        if (portraitScene) {
            // two equal surfaces side by side, 5-pixel margins and gap
            const int h = std::max(10, std::min(H - Th - Bh, int((W - 15) * 0.5 / t + 10)));
            const int g = int((h - 10) * t);
            const int total = 2 * g + 15;
            controls = fitInto(nonNegative(total, h + Th + Bh), area);
            const int off = (controls.width() - total) / 2;
            bg = QRect(QPoint(off, Th), nonNegative(total, h));
            edit = QRect(QPoint(5, 5), nonNegative(g, h - 10));
            live = QRect(QPoint(g + 10, 5), nonNegative(g, h - 10));
        } else {
            // the edited scene three quarters, the live one a quarter, top-aligned
            const int total = std::max(15, std::min(W, int((H - 10 - Th - Bh) * t * 4 / 3 + 15)));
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
        rightSlotX = live.x();
        if (swap)
            std::swap(edit, live);
        hasLive = true;
    }

    if (apply) {
        ui->displayControls->setGeometry(controls);
        ui->displayBg->setGeometry(bg);

        UIDisplay *editDisplay = ui->editDisplay;
        const bool editShown = !editDisplay->isHidden();
        // A native window that only changes size may keep its old place on screen:
        // a 1-pixel move first makes it really move.
        if (!hideWhileMoving && m_directorMode)
            editDisplay->move(edit.x() - 1, edit.y());
        if (hideWhileMoving && editShown)
            editDisplay->hide();
        editDisplay->setGeometry(edit);

        if (hasLive) {
            if (QSpacerItem *spacer = firstSpacer(ui->directorTitles->layout())) {
                spacer->changeSize(std::max(0, rightSlotX - ui->directorLeftTitle->x() - 68), 10,
                                   QSizePolicy::Fixed, QSizePolicy::Fixed);
                ui->directorTitles->layout()->invalidate();
                ui->directorTitles->layout()->update();
            }
            UIDisplay *liveDisplay = ui->liveDisplay;
            const bool liveShown = !liveDisplay->isHidden();
            if (hideWhileMoving && liveShown)
                liveDisplay->hide();
            if (m_sourcePanel)
                m_sourcePanel->hide();
            if (!hideWhileMoving && m_directorMode)
                liveDisplay->move(live.x() - 1, live.y());
            liveDisplay->setGeometry(live);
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

    if (m_sourcePanel && !m_sourcePanel->isHidden() && ui->liveDisplay->isHidden()) {
        const int w = std::max(m_sourcePanel->minimumWidth(), edit.width());
        const int h = edit.height();
        const QPoint origin = container->mapTo(m_window, QPoint(0, 0));
        m_sourcePanel->setGeometry(origin.x() + (W - w) / 2, origin.y() + (H - h) / 2, w, h);
    }

    if (apply)
        updatePlayerGeometry();
}

void SceneControl::updatePlayerGeometry()
{
    if (AppConfig::streamMode() != 1 || !m_preview->playerWindow())
        return;
    const QSizeF scene = renderedSceneSize(m_studio);
    const QRect area = ui->displayBg->rect();
    const QRect rect = fitInto(QSize(int(scene.width()), int(scene.height())), area);
    const QRect old = m_preview->playerWindow()->geometry();
    if (rect == old)
        return;
    qInfo("[Preview] update player geometry: portrait=%s, scene=%.0fx%.0f, displayBg=%dx%d, "
          "player=(%d,%d %dx%d), old=(%d,%d %dx%d)",
          scene.height() > scene.width() ? "true" : "false", scene.width(), scene.height(), area.width(),
          area.height(), rect.x(), rect.y(), rect.width(), rect.height(), old.x(), old.y(), old.width(),
          old.height());
    m_preview->playerWindow()->setGeometry(rect);
}

void SceneControl::onRenderedSceneSizeChanged()
{
    if (m_studio->state->exiting())
        return;
    const QSizeF scene = renderedSceneSize(m_studio);
    setCentreGaps(scene.height() > scene.width());
    ui->centerPanel->update();
    ui->centerPanel->activate();
    layoutDisplays(true, false);
}

// ---- the external stream's turn in the display area

void SceneControl::leaveScenes()
{
    ui->editDisplay->hide();
    ui->liveDisplay->hide();
    if (m_studio && m_studio->renderThread) {
        m_studio->renderThread->clearInputSources();
        if (m_directorMode)
            m_studio->renderThread->clearLiveScene();
    }
    ui->inputSources->clearItems();
    if (m_sourcePanel)
        m_sourcePanel->hide();
}

void SceneControl::returnToScenes()
{
    if (!m_directorSuspended) {
        ui->editDisplay->show();
        ui->liveDisplay->setVisible(m_directorMode);
    }
    int id = m_pendingSceneId;
    if (id <= 0)
        reloadSceneList(&id);
    m_pendingSceneId = 0;
    if (id != 0) {
        ui->sceneList->select(id);
        loadScene(id);
    }
    updateSourcePanel();
}

void SceneControl::suspendDirector()
{
    if (!m_directorMode)
        return;
    m_directorSuspended = true;
    m_savedLiveZoomed = m_liveZoomed;
    enableDirectorMode(Graphics::SceneAction::Leave, -1, nullptr);
}

void SceneControl::resumeDirector()
{
    if (m_directorSuspended) {
        m_directorSuspended = false;
        enableDirectorMode(Graphics::SceneAction::Enter, -1, nullptr);
        if (m_savedLiveZoomed != m_liveZoomed) {
            m_liveZoomed = m_savedLiveZoomed;
            updateZoomButton();
        }
    }
    m_savedLiveZoomed = false;
}
