/*
 * Mirrors the compositor's state into a window property that style sheets can test, once at the
 * call and again at each change.
 */
#include "ui/kit/WindowLook.h"

#include "platform/os/frameless/CompositorWatch.h"

#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace {

void applyLook(QWidget *window, bool translucent)
{
    const QVariant opaque(!translucent);
    // An unset property is an invalid variant and equals neither state, so the first call does set
    // it.
    if (window->property("opaqueFrame") == opaque)
        return;
    window->setProperty("opaqueFrame", opaque);
    // Style sheet selectors on a property are not evaluated again by themselves when it changes;
    // unpolish and polish force that.
    window->style()->unpolish(window);
    window->style()->polish(window);
    window->update();
}

} // namespace

namespace WindowLook {

bool translucent()
{
    return CompositorWatch::instance()->running();
}

void follow(QWidget *window)
{
    if (!window)
        return;
    CompositorWatch *watch = CompositorWatch::instance();
    applyLook(window, watch->running());
    // The window is the connection's context, so the connection ends with it.
    QObject::connect(watch, &CompositorWatch::runningChanged, window,
                     [window](bool running) { applyLook(window, running); });
}

} // namespace WindowLook
