// The main window's scenes: the scene list, the two preview surfaces and director
// mode, kept in step with the renderer.
#include "mainwindow/SceneControl.h"

#include "config/AppConfig.h"
#include "diagnostics/Pingback.h"
#include "mainwindow/SourceControl.h"
#include "mainwindow/StudioContext.h"
#include "mainwindow/live/ExternalPreview.h"
#include "mainwindow/UIPlayerWindow.h"
#include "platform/graphics/RenderThread.h"
#include "scene/SceneConfig.h"
#include "scene/UIDisplay.h"
#include "scene/UISceneList.h"
#include "ui/dialogs/UIDirectorPrompt.h"
#include "ui/dialogs/UISwitchScenePrompt.h"
#include "ui/kit/QFlowLayout.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIMessageBox.h"

#include <QCoreApplication>
#include <QBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

constexpr int kMaxScenes = 5;
constexpr int kMaxFpsShown = 999;
const QSize kDefaultFrame(1920, 1080);

// A style sheet rule that selects on a dynamic property such as "class" is matched when the widget
// is polished, so a changed property shows only after this round of unpolish and polish.
void repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

// size scaled into area with its aspect kept, centred in it
QRect fitInto(const QSize &size, const QRect &area)
{
    // An empty size has no aspect to keep, so the whole area is returned, with negative sides
    // raised to zero.
    if (size.width() <= 0 || size.height() <= 0 || area.width() <= 0 || area.height() <= 0)
        return QRect(area.topLeft(), QSize(std::max(0, area.width()), std::max(0, area.height())));
    // For example, 1920 x 1080 into an area of 800 x 600 gives 800 x 450, placed 75 pixels below
    // the top of the area.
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
    // The configured frame is taken as landscape: a portrait scene turns 1920 x 1080 into 1080 x
    // 1920.
    if (m_studio && m_studio->sceneConfig && m_studio->sceneConfig->isPortrait())
        frame.transpose();
    return QSizeF(frame);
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
        // spacerItem() is null for an item that holds a widget or a layout, so those are passed
        // over.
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

SceneControl::SceneControl(const Widgets &widgets, QWidget *window, StudioContext *studio,
                           ExternalPreview *preview, SourceControl *sources, QObject *parent)
    : QObject(parent), ui(widgets), m_window(window), m_studio(studio), m_preview(preview),
      m_sources(sources)
{
    // Director widgets wait for director mode.
    ui.directorTitles->hide();
    ui.directorButtons->hide();
    ui.liveDisplay->hide();
    ui.directorSync->setProperty("class", QStringLiteral("DialogMain"));
    ui.directorZoom->setProperty("class", QStringLiteral("DialogSlave"));
    ui.directorSync->setFocusPolicy(Qt::NoFocus);
    ui.directorZoom->setFocusPolicy(Qt::NoFocus);
    repolish(ui.directorSync);
    repolish(ui.directorZoom);
    ui.displayContainer->installEventFilter(this);
    // setPortrait hides displayBg for a moment. Retaining its size keeps a layout that holds it
    // from closing the gap and shifting its neighbours.
    QSizePolicy bgPolicy = ui.displayBg->sizePolicy();
    bgPolicy.setRetainSizeWhenHidden(true);
    ui.displayBg->setSizePolicy(bgPolicy);
    updateDirectorButton();

    // Orientation switch.
    const bool portrait = m_studio->sceneConfig && m_studio->sceneConfig->isPortrait();
    qInfo("switched to %s scenes", portrait ? "portrait" : "landscape");
    ui.landscape->setProperty(
        "class", portrait ? QStringLiteral("PortraitSwitch") : QStringLiteral("PortraitSwitchOn"));
    ui.portrait->setProperty(
        "class", portrait ? QStringLiteral("PortraitSwitchOn") : QStringLiteral("PortraitSwitch"));
    for (QPushButton *b : {ui.landscape, ui.portrait}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::PointingHandCursor);
        repolish(b);
    }
    setCentreGaps(portrait);

    // Scene list.
    connect(ui.sceneList, &UISceneList::addClicked, this, &SceneControl::addScene);
    connect(ui.sceneList, &UISceneList::itemRemoved, this, &SceneControl::onSceneItemRemoved);
    connect(ui.sceneList, &UISceneList::showToastRequested, this, &SceneControl::toast);
    connect(ui.sceneList, &UISceneList::itemRenamed, this, &SceneControl::onSceneItemRenamed);
    connect(ui.sceneList, &UISceneList::itemChecked, this, &SceneControl::onSceneItemChecked);

    // Preview surfaces; the source panel takes the edit display's place.
    connect(ui.editDisplay, &UIDisplay::showFpsRequested, this, &SceneControl::onShowFpsRequested);
    connect(ui.liveDisplay, &UIDisplay::displayCreated, this, &SceneControl::onLiveDisplayCreated);
    // Without apply no surface is moved: the layout is only computed, to give the source panel the
    // size of the edit display.
    connect(m_sources, &SourceControl::panelShowing, this, [this] { layoutDisplays(false, false); });
    connect(m_sources, &SourceControl::editDisplayShown, this, [this](bool shown) {
        ui.editDisplay->setVisible(shown);
        ui.displayContainer->update();
    });
    connect(m_sources, &SourceControl::editDisplayFocusWanted, this,
            [this] { ui.editDisplay->setFocus(Qt::OtherFocusReason); });

    connect(ui.landscape, &QPushButton::clicked, this, [this] { setPortrait(false); });
    connect(ui.portrait, &QPushButton::clicked, this, [this] { setPortrait(true); });
    connect(ui.directorSync, &QPushButton::clicked, this, &SceneControl::onDirectorSync);
    connect(ui.directorZoom, &QPushButton::clicked, this, &SceneControl::onDirectorZoom);

    // The renderer's signals come from its own thread as well: the window as context
    // makes them arrive on the GUI thread.
    if (Graphics::RenderThread *renderer = m_studio->renderThread) {
        connect(renderer, &Graphics::RenderThread::inputSourceChanges, this, &SceneControl::onSceneChanged);
        connect(renderer, &Graphics::RenderThread::renderedSceneSizeChanged, this,
                [this](float, float) { onRenderedSceneSizeChanged(); });
    }

    // This comes last because it lets pending events run, and they may already reach the handlers
    // connected above. The current scene is only noted here; returnToScenes loads it from
    // m_pendingSceneId.
    reloadSceneList(&m_pendingSceneId);
}

bool SceneControl::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed and still goes on to the container, whose new size is already set
    // when a resize event arrives.
    if (watched == ui.displayContainer && event->type() == QEvent::Resize)
        layoutDisplays(true, false);
    return QObject::eventFilter(watched, event);
}

void SceneControl::setCentreGaps(bool portraitScene)
{
    // The two unnamed gaps around the display area of the centre column.
    QVBoxLayout *column = ui.centerPanel;
    // The gaps have no names, so they are found as the neighbours of the display container. A
    // neighbour that is not a spacer is left as it is.
    const int at = column->indexOf(ui.displayContainer);
    if (at < 0)
        return;
    QSpacerItem *above = at > 0 ? column->itemAt(at - 1)->spacerItem() : nullptr;
    QSpacerItem *below = at + 1 < column->count() ? column->itemAt(at + 1)->spacerItem() : nullptr;
    // The upper gap is 15 pixels high for a portrait scene and closes for a landscape one; the
    // lower gap stays at 15.
    if (above)
        above->changeSize(20, portraitScene ? 15 : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    if (below)
        below->changeSize(20, 15, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A layout caches its items' sizes, so a changed spacer has no effect until the layout is
    // invalidated.
    column->invalidate();
}

// ---- scenes

void SceneControl::reloadSceneList(int *currentId)
{
    // Without a store *currentId keeps the caller's value, which returnToScenes relies on: its id
    // stays 0 or below and is not replaced by a made-up scene.
    if (!m_studio->sceneConfig)
        return;
    int current = 1;
    const QList<QPair<int, QString>> scenes = m_studio->sceneConfig->scenes(&current);
    ui.sceneList->setItems(scenes);
    ui.sceneList->flowLayout()->update();
    // Lets the new tiles be laid out and painted now. User input is held back, so that no click
    // can start another scene change in the middle of this one.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (currentId)
        *currentId = current;
}

void SceneControl::addScene()
{
    const int n = ui.sceneList->flowLayout()->count() - 1; // the add button is last
    // Five tiles and the add button make a count of 6, so n is 5 and a sixth scene is refused.
    if (n >= kMaxScenes) {
        emit toast(QStringLiteral("最多可添加%1个场景").arg(n));
        return;
    }
    if (!m_studio->sceneConfig)
        return;
    QString name;
    const int id = m_studio->sceneConfig->addScene(&name);
    // The tile must exist before switchScene selects it. If the user then declines the switch, the
    // new scene stays in the list and the old one stays loaded.
    ui.sceneList->addItem(id, name);
    ui.sceneList->flowLayout()->update();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    sendBeacon(QStringLiteral("live_add_scene"), {{QStringLiteral("order"), QString::number(n + 1)}});
    switchScene(id);
}

// Returns false only when the user declines in the prompt. The prompt appears when a show is live
// outside director mode, because there the switch would change what viewers see at once. In
// director mode the change stays in the preview, so no question is asked.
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
            ui.director->setChecked(true);
            // The outgoing scene is saved before the load replaces its sources in the renderer.
            m_studio->saveScene(31);
            // The new scene is loaded from the callback, after the renderer has been told to keep
            // a live scene; loaded earlier, it would replace the picture on air. If the live
            // display does not exist yet, the callback runs later, after this method has already
            // returned true.
            enableDirectorMode(Graphics::SceneAction::EnterFromSceneSwitch, 1, [this, id] {
                ui.sceneList->select(id);
                loadScene(id);
            });
            return true;
        }
        if (result != 1)
            return false;
    }
    m_studio->saveScene(31);
    ui.sceneList->select(id);
    loadScene(id);
    return true;
}

void SceneControl::onSceneItemChecked(int id, bool click)
{
    // A scene picked in the list overrides the one that was waiting, so returnToScenes will ask
    // the store for the current scene instead.
    m_pendingSceneId = 0;
    // A check that is not a click comes from the list itself, as when it picks another tile after
    // a removal. The scene is loaded without the prompt and without saving the outgoing one.
    if (!click) {
        loadScene(id);
        return;
    }
    // On the way through director mode, the select inside switchScene may wait for the live
    // display; this one marks the tile at once.
    if (switchScene(id))
        ui.sceneList->select(id);
}

void SceneControl::loadScene(int id)
{
    if (!m_studio->sceneConfig || !m_studio->renderThread)
        return;
    // Stays at -1 x -1 if the store fills in no size. The scale is then 1, and the current frame
    // size is recorded.
    QSize saved(-1, -1);
    const QJsonArray inputs = m_studio->sceneConfig->loadScene(id, &saved);
    const QSize frame = outputFrameSize();

    Graphics::Vector3 scale(1.f, 1.f, 1.f);
    // Sources placed for another frame size are stretched to the current one: saved at 1440 x 1080
    // and loaded at 1920 x 1080, they get x 1.333 and y 1. Both sizes are landscape, so for a
    // portrait scene the factors trade places and become x 1 and y 1.333.
    if (saved.width() > 0 && saved.height() > 0 && saved != frame) {
        scale = Graphics::Vector3(float(double(frame.width()) / saved.width()),
                                  float(double(frame.height()) / saved.height()), 1.f);
        if (m_studio->sceneConfig->isPortrait())
            std::swap(scale.x, scale.y);
    }
    // The stored size must follow the rescaled positions; if it kept the old value, a later load
    // would scale them a second time.
    if (saved != frame)
        m_studio->sceneConfig->setSceneSize(frame);
    m_studio->renderThread->loadInputSources(inputs, scale);
    m_sources->reloadList();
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
    // The save must come before the orientation changes and the sources are cleared, while store
    // and renderer still hold the same scene.
    m_studio->saveScene(31);
    Graphics::Vector2 size = renderer->sceneSize();
    scenes->setPortrait(portrait);

    ui.landscape->setProperty(
        "class", portrait ? QStringLiteral("PortraitSwitch") : QStringLiteral("PortraitSwitchOn"));
    ui.portrait->setProperty(
        "class", portrait ? QStringLiteral("PortraitSwitchOn") : QStringLiteral("PortraitSwitch"));
    repolish(ui.landscape);
    repolish(ui.portrait);

    // The old sources leave the renderer before its size is turned, so they are not composed in a
    // frame of the wrong shape. In director mode the live scene holds its own copy and is cleared
    // as well.
    renderer->clearInputSources();
    if (m_directorMode)
        renderer->clearLiveScene();
    m_sources->clearList();

    // A scene of 1920 x 1080 becomes 1080 x 1920.
    std::swap(size.x, size.y);
    renderer->setSceneSize(size);

    m_sources->hideSourcePanel();
    // reloadSceneList lets paint events through, so the background is hidden around it to keep the
    // half-switched state off the screen.
    ui.displayBg->hide();
    int current = 1;
    reloadSceneList(&current);
    ui.displayBg->show();
    qInfo("switched to %s scenes", portrait ? "portrait" : "landscape");

    ui.sceneList->select(current);
    // While the external stream has the display the scene waits for the return.
    if (m_studio->state && m_studio->state->scenesLeft())
        m_pendingSceneId = current;
    else
        loadScene(current);
    ui.sceneList->repaint();
    // The live scene was cleared above, so it is filled again from the edited one without waiting
    // for the sync button.
    if (m_directorMode)
        renderer->syncLiveScene();
}

// ---- the edit display's frame rate

void SceneControl::onShowFpsRequested(bool show)
{
    // The label is filled at once rather than after the first second. Asking again while it is
    // shown reuses the timer and restarts its second; hiding deletes the timer, so no late tick
    // can write into the emptied label.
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
    ui.fps->setText(QString());
}

void SceneControl::updateFpsLabel()
{
    const int fps = m_studio->renderThread ? m_studio->renderThread->fps() : 0;
    // A rate above the limit is cut, so 1200 shows as 999; without a renderer the label shows 0.
    ui.fps->setText(QStringLiteral(" ") + QString::number(std::min(fps, kMaxFpsShown)));
}

// ---- director mode

void SceneControl::toggleDirector(bool checked)
{
    // The button has already changed its own state when this runs, so each refusal below must set
    // it back to match m_directorMode.
    AppConfig *config = AppConfig::instance();
    if (checked) {
        const QString tipsKey = QStringLiteral("App/showDirectorTips");
        if (config->value(tipsKey, true).toBool()) {
            int result;
            {
                UIDirectorPrompt prompt(m_window);
                result = prompt.exec();
                // "Don't show again" counts only if the user went ahead; cancelling leaves the tip
                // on for the next time.
                if (result != 0 && prompt.dontShowAgain())
                    config->setValue(tipsKey, false);
            }
            if (result == 0) {
                ui.director->setChecked(false);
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
    // Leaving puts the preview on air, so it is confirmed each time. A result of 0 keeps director
    // mode, and the button is checked again.
    if (result == 0) {
        ui.director->setChecked(true);
        return;
    }
    enableDirectorMode(Graphics::SceneAction::Leave, 0, nullptr);
}

void SceneControl::enableDirectorMode(Graphics::SceneAction action, int path, std::function<void()> done)
{
    // The mode is set first because the button, the background class and layoutDisplays all read
    // it rather than the action.
    m_directorMode = action != Graphics::SceneAction::Leave;
    // Entering or leaving starts with nothing to sync; onSceneChanged sets the flag again at the
    // next edit.
    m_editSceneChanged = false;
    // A path of -1 marks the automatic leave and return around the external stream, which is not
    // reported as the user entering the mode.
    if (m_directorMode && path != -1)
        sendBeacon(QStringLiteral("live_enter_mastermode"), {{QStringLiteral("path"), path}});
    updateDirectorButton();

    // action and done are captured by value, because the change may run after this method has
    // returned.
    auto apply = [this, action, done] {
        applyDirectorUi(action);
        ui.displayBg->setProperty("class",
                                  m_directorMode ? QStringLiteral("Background") : QString());
        repolish(ui.displayBg);
        if (done)
            done();
    };
    if (ui.liveDisplay->created) {
        apply();
        return;
    }
    // The live surface must exist before the renderer can draw the live scene: showing
    // it makes it create its display, and its displayCreated runs the change.
    m_pendingDirectorApply = apply;
    ui.liveDisplay->setVisible(m_directorMode);
}

void SceneControl::onLiveDisplayCreated()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The mode may have been left while the display was being created; a waiting change is then
    // not run.
    if (m_directorMode && m_pendingDirectorApply) {
        std::function<void()> apply = std::move(m_pendingDirectorApply);
        // The member is emptied before the call, so that a change stored while apply runs is not
        // lost, and a second displayCreated does not run the same one again.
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
    ui.liveDisplay->setVisible(on);
    ui.directorButtons->setVisible(on);
    ui.directorTitles->setVisible(on);
    if (!on) {
        // The zoom does not outlive the mode: the next entry starts with the edited scene large.
        // suspendDirector therefore saves it before leaving.
        m_liveZoomed = false;
        ui.directorLeftTitle->setText(QStringLiteral("预览画面"));
        ui.directorRightTitle->setText(QStringLiteral("直播画面"));
        ui.directorZoom->setText(QStringLiteral("放大直播画面"));
    }
    // The geometry follows the visibility changes above and comes before the renderer is told, so
    // the live scene starts on a surface that already has its size.
    layoutDisplays(true, true);
    m_sources->updateSourcePanel();
    if (m_studio->renderThread)
        m_studio->renderThread->enableLiveScene(action);
}

void SceneControl::updateDirectorButton()
{
    UIImageButton *button = ui.director;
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
    // The label names the surface that the next press will enlarge, not the one that is large now.
    ui.directorZoom->setText(m_liveZoomed ? QStringLiteral("放大预览画面")
                                          : QStringLiteral("放大直播画面"));
    layoutDisplays(true, true);
}

void SceneControl::onDirectorSync()
{
    // Nothing has changed since the mode was entered or last synced, so the live scene is left
    // untouched.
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
    // Outside director mode there is no separate live scene to fall behind, so changes are not
    // counted.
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
    // In portrait both surfaces have the same size, so the zoom has nothing to swap and its button
    // is hidden below.
    const bool swap = m_liveZoomed && !portraitScene;
    QWidget *container = ui.displayContainer;
    const int W = container->width();
    const int H = container->height();
    const int Th = ui.directorTitles->height();
    const int Bh = ui.directorButtons->height();
    const QRect area = container->rect();

    QRect controls, bg, edit, live;
    bool hasLive = false;
    int rightSlotX = 0;
    if (!m_directorMode) {
        controls = bg = area;
        edit = fitInto(QSize(int(sceneW), int(sceneH)), area);
    } else {
        ui.directorZoom->setVisible(!portraitScene);
        ui.directorLeftTitle->setText(swap ? QStringLiteral("直播画面")
                                           : QStringLiteral("预览画面"));
        ui.directorRightTitle->setText(swap ? QStringLiteral("预览画面")
                                            : QStringLiteral("直播画面"));
        if (portraitScene) {
            // two equal surfaces side by side, 5-pixel margins and gap
            const int h = std::max(10, std::min(H - Th - Bh, int((W - 15) * 0.5 / t + 10)));
            const int g = int((h - 10) * t);
            const int total = 2 * g + 15;
            controls = fitInto(nonNegative(total, h + Th + Bh), area);
            // Rounding and the fit can make controls slightly wider than total; the background is
            // centred in what remains.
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
        // Taken before the swap: the right title stands over the right slot, whichever surface is
        // in it.
        rightSlotX = live.x();
        if (swap)
            std::swap(edit, live);
        hasLive = true;
    }

    if (apply) {
        ui.displayControls->setGeometry(controls);
        ui.displayBg->setGeometry(bg);

        UIDisplay *editDisplay = ui.editDisplay;
        // isHidden tells whether the widget itself was hidden, even when its window is not showing
        // yet. An edit display that had given way to the source panel is thus not brought back by
        // a move.
        const bool editShown = !editDisplay->isHidden();
        // A native window that only changes size may keep its old place on screen:
        // a 1-pixel move first makes it really move.
        if (!hideWhileMoving && m_directorMode)
            editDisplay->move(edit.x() - 1, edit.y());
        if (hideWhileMoving && editShown)
            editDisplay->hide();
        editDisplay->setGeometry(edit);

        if (hasLive) {
            if (QSpacerItem *spacer = firstSpacer(ui.directorTitles->layout())) {
                // The spacer pushes the right title towards the right slot: with the slot at 910
                // and the left title at 5 it is 837 wide. It never goes below zero when the slot
                // is too near.
                spacer->changeSize(std::max(0, rightSlotX - ui.directorLeftTitle->x() - 68), 10,
                                   QSizePolicy::Fixed, QSizePolicy::Fixed);
                ui.directorTitles->layout()->invalidate();
                ui.directorTitles->layout()->update();
            }
            UIDisplay *liveDisplay = ui.liveDisplay;
            const bool liveShown = !liveDisplay->isHidden();
            if (hideWhileMoving && liveShown)
                liveDisplay->hide();
            m_sources->hideSourcePanel();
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

    // Runs with or without apply. After a swap edit is the small slot, so the panel shrinks with
    // the edited scene.
    m_sources->placeSourcePanel(edit.size());

    // The player is fitted into displayBg, so this has to wait until displayBg has its new
    // geometry.
    if (apply)
        updatePlayerGeometry();
}

void SceneControl::updatePlayerGeometry()
{
    // There is a player to place only in external stream mode and once its window exists.
    if (AppConfig::streamMode() != StreamModeExternal || !m_preview->playerWindow())
        return;
    const QSizeF scene = renderedSceneSize(m_studio);
    const QRect area = ui.displayBg->rect();
    const QRect rect = fitInto(QSize(int(scene.width()), int(scene.height())), area);
    const QRect old = m_preview->playerWindow()->geometry();
    // Layout runs on each resize, so an unchanged rectangle ends here without a log line or a
    // needless move.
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
    ui.centerPanel->update();
    // Activating the column applies the new gaps now, so that layoutDisplays reads the container's
    // final size and not the one from before the change.
    ui.centerPanel->activate();
    layoutDisplays(true, false);
}

// ---- the external stream's turn in the display area

void SceneControl::leaveScenes()
{
    ui.editDisplay->hide();
    ui.liveDisplay->hide();
    // From here until the scenes return the renderer's empty list is not the scene:
    // no save may store it over the streamer's sources.
    if (m_studio && m_studio->state)
        m_studio->state->setScenesLeft(true);
    if (m_studio && m_studio->renderThread) {
        m_studio->renderThread->clearInputSources();
        // The live scene has sources of its own, which clearing the edited ones does not remove.
        if (m_directorMode)
            m_studio->renderThread->clearLiveScene();
    }
    m_sources->clearList();
    m_sources->hideSourcePanel();
}

void SceneControl::returnToScenes()
{
    if (!m_directorSuspended) {
        ui.editDisplay->show();
        ui.liveDisplay->setVisible(m_directorMode);
    }
    // A positive id was left by the constructor or by an orientation switch made while the scenes
    // were away. After a pick it is 0, and the store is asked for its current scene.
    int id = m_pendingSceneId;
    if (id <= 0)
        reloadSceneList(&id);
    m_pendingSceneId = 0;
    if (m_studio->state)
        m_studio->state->setScenesLeft(false);
    // The id is still 0 if neither source named a scene; nothing is loaded then.
    if (id != 0) {
        ui.sceneList->select(id);
        loadScene(id);
    }
    m_sources->updateSourcePanel();
}

void SceneControl::suspendDirector()
{
    if (!m_directorMode)
        return;
    m_directorSuspended = true;
    // Saved before the call below, because leaving the mode resets m_liveZoomed.
    m_savedLiveZoomed = m_liveZoomed;
    enableDirectorMode(Graphics::SceneAction::Leave, -1, nullptr);
}

void SceneControl::resumeDirector()
{
    if (m_directorSuspended) {
        m_directorSuspended = false;
        enableDirectorMode(Graphics::SceneAction::Enter, -1, nullptr);
        // The mode comes back without zoom, so a second layout is needed only if the live surface
        // was large before.
        if (m_savedLiveZoomed != m_liveZoomed) {
            m_liveZoomed = m_savedLiveZoomed;
            updateZoomButton();
        }
    }
    // Cleared even when nothing was suspended, so an old zoom cannot turn up at a later return.
    m_savedLiveZoomed = false;
}
