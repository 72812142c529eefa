#pragma once

#include <QIcon>

#include <QString>

class QWidget;

// Free helpers that every window of the program uses.

// Centres a top-level widget on its parent's rectangle on screen, or on the first
// screen when it has no parent.
// The studio's icon for its windows: the PNG sizes installed for the launcher (Qt's
// .ico reader on Debian cannot read the PNG pictures inside images:logo.ico).
QIcon studioIcon();

void centerParent(QWidget *window);
// Centres the widget on the primary screen and moves its window there.
void centerOnPrimaryScreen(QWidget *window);
// Activates the window and raises it above the others.
void bringToTop(QWidget *window);
// Shortens text to maxLength code points. With a cursor, the clusters just before
// the cursor go first (a paste in the middle loses its own tail); true when out
// was written.
bool limitTextLength(const QString &text, int maxLength, int *cursorPos, QString *out);
// The "@2x" variant of an image path on high-density screens when that file exists.
QString hiDpiImagePath(const QString &path);
// Brings the widget's under-mouse state in line with the real cursor after the
// widget changed under a still cursor; true when it changed something.
bool refreshHoverState(QWidget *widget);
