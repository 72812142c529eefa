/*
 * Runs a modal camera dialog or an image file picker for a source and leaves the source it ended
 * with in lastSource. A null source means a new one is wanted, and only then does
 * inputSourceCreated fire. launchImage returns 1 on every path, cancel included, so its result
 * says nothing about the outcome.
 */
#include "scene/InputSourceSettingsLauncher.h"

#include "config/AppConfig.h"
#include "scene/UICameraSettings.h"
#include "sources/camera/Ocellix.h"
#include "sources/image/Pictora.h"
#include "ui/kit/FileChooser.h"

#include <QDir>
#include <QFileInfo>
#include <QPoint>
#include <QStandardPaths>

int InputSourceSettingsLauncher::launchCamera(QWidget *parent, Graphics::InputSource *source,
                                              SceneConfig *sceneConfig, const QPoint *pos)
{
    int result;
    {
        UICameraSettings dialog(parent, qobject_cast<Ocellix *>(source), sceneConfig);
        // An existing source is already known to the caller, so only a new one is forwarded.
        if (!source)
            connect(&dialog, &UICameraSettings::inputSourceCreated, this, &InputSourceSettingsLauncher::inputSourceCreated);
        if (pos)
            dialog.move(*pos);
        result = dialog.exec();
        // Read while the dialog still exists; it is destroyed at the end of this block.
        lastSource = dialog.cameraSource();
    }
    return result;
}

int InputSourceSettingsLauncher::launchImage(QWidget *parent, Graphics::InputSource *source)
{
    const QString dir = AppConfig::imageOpenDir();
    // The remembered folder, else the user's pictures folder, else home: one that exists,
    // so that the dialog opens in it with an empty name box.
    const QString folder = FileChooser::openFolder(
        {dir, QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)});
    const QString path = FileChooser::openFile(parent, QString(), folder, QStringLiteral("Images"),
                                               {QStringLiteral("*.bmp"), QStringLiteral("*.jpg"),
                                                QStringLiteral("*.jpeg"), QStringLiteral("*.png"),
                                                QStringLiteral("*.gif")});
    if (path.isEmpty())
        return 1;
    const QString chosenDir = QFileInfo(path).absoluteDir().path();
    // Picking /a/b/c.png stores /a/b, and the setting is written only when the folder changed.
    if (chosenDir != dir)
        AppConfig::instance()->setValue(QStringLiteral("App/imageOpenDir"), chosenDir);

    const bool isNew = source == nullptr;
    Pictora *target = isNew ? new Pictora : qobject_cast<Pictora *>(source);
    // The cast yields null for a source of another type; lastSource then stays untouched.
    if (!target)
        return 1;
    target->setProperty("deleteOnFail", isNew);
    target->setEditing(true);
    target->open(path, isNew);
    // Directly connected slots run here, after open() and before editing is switched off.
    if (isNew)
        emit inputSourceCreated(target);
    target->setEditing(false);
    lastSource = target;
    return 1;
}
