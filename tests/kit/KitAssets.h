#pragma once

#include <QString>
#include <QStringList>

// What the application shell sets up before any window exists, done the same way
// for the kit's tests: the "images" search path beside the program, the fonts
// folder, and the compiled-in style sheet.
namespace kittest {

void addImageSearchPath();
// Registers the three fonts and makes "ZaRO" the application font; the families.
QStringList loadFonts();
// The compiled-in application sheet's text (empty when it is missing).
QString appStyleSheet();
// Everything above, and the sheet installed on the application.
void setUpLikeTheProgram();

} // namespace kittest
