#pragma once

class QWidget;

// The vocabulary of the application style sheet's variants. Widgets choose a rule
// by the dynamic property "class" (a selector .Name) or "type" ([type=Name]).
namespace StyleClass {

constexpr char kClass[] = "class";
constexpr char kType[] = "type";

// values of "class"
constexpr char DialogMain[] = "DialogMain";         // primary button of a dialog
constexpr char DialogSlave[] = "DialogSlave";       // secondary button of a dialog
constexpr char PortraitSwitch[] = "PortraitSwitch"; // landscape/portrait switch, off
constexpr char PortraitSwitchOn[] = "PortraitSwitchOn";
constexpr char Background[] = "Background";         // translucent panel
constexpr char TabbarLine[] = "TabbarLine";         // line under the selected tab
constexpr char Beauty[] = "Beauty";                 // beauty check box
constexpr char Hover[] = "Hover";                   // combo box under the mouse
constexpr char TopBar[] = "TopBar";                 // top-bar menu
constexpr char StreamMode[] = "StreamMode";         // menu variant
// values of "type"
constexpr char TypePush[] = "push";
constexpr char TypeThirdParty[] = "thirdparty";
constexpr char TypeLicense[] = "license";
constexpr char TypeBeauty[] = "Beauty";
// object names the sheet selects
constexpr char ScrollBarFeedback[] = "feedback";
constexpr char ScrollBarAutoHeightEdit[] = "autoHeightEdit";
constexpr char ScrollBarFloating[] = "floating";

// Re-applies the sheet after "class" or "type" changed on a widget already shown:
// unpolish, then polish.
void repolish(QWidget *widget);
// Sets the property and re-applies the sheet.
void setClass(QWidget *widget, const char *value);
void setType(QWidget *widget, const char *value);

} // namespace StyleClass
