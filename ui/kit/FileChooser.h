#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Picking a file to open the way the streamer's desktop does it: through the desktop's
// own chooser where one is available (the file-chooser portal of a desktop that runs
// one, or the native dialog of Qt's platform theme), Qt's own dialog otherwise. Native
// choosers are left out when the program asks Qt for no native dialogs.
namespace FileChooser {

// The chosen file, or empty when cancelled. folder should exist (see openFolder):
// the dialog opens in it with an empty name box. filterName and patterns make one
// filter, e.g. "Images" and {"*.png", "*.jpg"}.
QString openFile(QWidget *parent, const QString &title, const QString &folder, const QString &filterName,
                 const QStringList &patterns);

// The first of the folders that exists (a remembered folder, then the user's pictures
// folder...), else the home folder: a folder that is gone would be typed into the
// dialog's name box.
QString openFolder(const QStringList &candidates);

} // namespace FileChooser
