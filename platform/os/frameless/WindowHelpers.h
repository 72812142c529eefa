#pragma once

class QWidget;

// What the Windows desktop gives every program for free, done for X11.
namespace frameless {

// Raises the window and asks the window manager to give it the focus, as a pager
// would: a plain activate from a background program is often refused.
void raiseAndActivate(QWidget *window);

// Whether something composes translucent windows. Without a compositor a
// translucent window shows black where it should be see-through, so callers
// leave such windows out. Platforms that compose themselves (offscreen) say yes.
bool compositorRunning();

// Lets mouse clicks pass through a top-level window to what lies below it.
void setClickThrough(QWidget *window, bool on);

} // namespace frameless
