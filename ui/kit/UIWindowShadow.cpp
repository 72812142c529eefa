/*
 * Keeps a separate frameless window sized around its target and paints a stretched picture in it.
 * An event filter on the target drives position and opacity, while the compositor's signal drives
 * visibility. The two pictures are shared by all shadows through g_patches and loaded on demand by
 * ninePatch().
 */
#include "ui/kit/UIWindowShadow.h"

#include "platform/os/frameless/CompositorWatch.h"
#include "platform/os/frameless/WindowHelpers.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/NinePatchPixmap.h"
#include "ui/kit/WindowLook.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>

#include <memory>

namespace {

std::shared_ptr<NinePatchPixmap> g_patches[2];
bool g_cleanupRegistered = false;

// Pixmaps must not outlive the application object: drop the shared pictures from
// its destructor instead of at static destruction.
void releasePatches()
{
    g_patches[0].reset();
    g_patches[1].reset();
    // Post routines run once per application object, so the next picture loaded has to register
    // again.
    g_cleanupRegistered = false;
}

} // namespace

const NinePatchPixmap *UIWindowShadow::ninePatch(bool alternate)
{
    std::shared_ptr<NinePatchPixmap> &patch = g_patches[alternate ? 1 : 0];
    if (!patch) {
        const QString path = hiDpiImagePath(alternate ? QStringLiteral("images:shadow_r.png")
                                                      : QStringLiteral("images:shadow.png"));
        patch = std::make_shared<NinePatchPixmap>(QPixmap(path), kLeft, kTop, kRight, kBottom);
        if (!g_cleanupRegistered) {
            qAddPostRoutine(releasePatches);
            g_cleanupRegistered = true;
        }
    }
    // Borrowed pointer: it is valid until releasePatches() runs and must not be deleted or kept
    // beyond that.
    return patch.get();
}

UIWindowShadow::UIWindowShadow(QWidget *target, bool alternate)
    : QWidget(target)
    , m_target(target)
    , m_alternate(alternate)
{
    ninePatch(alternate);
    setObjectName(QStringLiteral("shadow"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // The shadow window lies over its target; clicks must reach the target.
    frameless::setClickThrough(this, true);
    if (m_target)
        follow();
    // Ends in the setVisible() override below, so the window stays hidden while no compositor
    // runs.
    show();
    if (m_target)
        m_target->installEventFilter(this);
    connect(CompositorWatch::instance(), &CompositorWatch::runningChanged, this, [this](bool running) {
        // Opacity is settled before the window returns, so a shadow whose target is hidden does
        // not flash up.
        if (running && m_target)
            setWindowOpacity(m_target->isVisible() ? 1.0 : 0.0);
        setVisible(running);
    });
}

void UIWindowShadow::setVisible(bool visible)
{
    QWidget::setVisible(visible && WindowLook::translucent());
}

void UIWindowShadow::follow()
{
    // The margins widen the target's rectangle on each side: a target at (100, 100) of 400x300
    // gives a shadow at (87, 95) of 426x325.
    const QRect g = m_target->geometry();
    setGeometry(g.x() - kLeft, g.y() - kTop, g.width() + kLeft + kRight, g.height() + kTop + kBottom);
}

bool UIWindowShadow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            follow();
            break;
        case QEvent::Show:
            setWindowOpacity(1.0);
            update();
            break;
        case QEvent::Hide:
            // A hidden target makes the shadow transparent rather than hidden, which leaves
            // visibility to the compositor's state alone.
            setWindowOpacity(0.0);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UIWindowShadow::paintEvent(QPaintEvent *event)
{
    // The shadow may be shown before its target; it then stays empty until the target's Show event
    // asks for a repaint.
    if (m_target && m_target->isVisible()) {
        QPainter painter(this);
        if (const NinePatchPixmap *patch = ninePatch(m_alternate))
            patch->paint(&painter, rect());
    }
    QWidget::paintEvent(event);
}
