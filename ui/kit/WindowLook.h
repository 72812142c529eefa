#pragma once

class QWidget;

// The kit's pop-ups, menus, prompts and toasts are rounded and translucent, with soft
// shadows, only while a compositing manager runs; without one they are drawn square
// and opaque (no black corners, no black shadow box). They follow the compositor as
// it starts and stops.
namespace WindowLook {

// Whether translucent windows are drawn as such now.
bool translucent();

// Keeps the window's dynamic property "opaqueFrame" (true without a compositor) up to
// date and restyles it at each change, so that its style sheet can square its frame:
//   UIUserInfo[opaqueFrame="true"] { border-radius: 0px; }
void follow(QWidget *window);

} // namespace WindowLook
