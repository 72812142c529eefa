#pragma once

#include <functional>

class Application;
class UIMainWindow;

// The real studio inside a test program: a test registered with STUDIO gets a main()
// that writes the stand-in's developer settings and a signed-in account, runs the
// registered preparations, creates the Application, signs in through the stand-in
// and builds the studio (renderer, devices, main window shown) before any test runs.
namespace testsupport {

// Registers work for the moment after the settings and the account are written and
// before the studio starts (a SceneConfig.json, extra [App] lines...). Use at file
// scope: static const bool prepared = testsupport::prepareStudio([] { ... });
bool prepareStudio(std::function<void()> preparation);

Application *studio();
UIMainWindow *studioWindow();
// The window's widgets by name: StudioWidgets.h.

// The studio may greet with prompts of its own (an update the stand-in offers, the
// real-name check) right after it opened: the first call runs the event loop for a
// moment and answers each of them "later"; later calls do nothing.
void dismissStartupPrompts();

} // namespace testsupport
