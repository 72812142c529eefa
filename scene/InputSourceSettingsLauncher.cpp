#include "scene/InputSourceSettingsLauncher.h"

#include "config/AppConfig.h"
#include "scene/UICameraSettings.h"
#include "sources/camera/Ocellix.h"
#include "sources/image/Pictora.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPoint>

int InputSourceSettingsLauncher::launchCamera(QWidget *parent, Graphics::InputSource *source,
                                              SceneConfig *sceneConfig, const QPoint *pos)
{
    int result;
    {
        UICameraSettings dialog(parent, qobject_cast<Ocellix *>(source), sceneConfig);
        if (!source)
            connect(&dialog, &UICameraSettings::inputSourceCreated, this, &InputSourceSettingsLauncher::inputSourceCreated);
        if (pos)
            dialog.move(*pos);
        result = dialog.exec();
        lastSource = dialog.cameraSource();
    }
    return result;
}

int InputSourceSettingsLauncher::launchImage(QWidget *parent, Graphics::InputSource *source)
{
    const QString dir = AppConfig::imageOpenDir();
    const QString path = QFileDialog::getOpenFileName(parent, QString(), dir,
                                                      QStringLiteral("Images (*.bmp *.jpg *.jpeg *.png *.gif)"));
    if (path.isEmpty())
        return 1;
    const QString chosenDir = QFileInfo(path).absoluteDir().path();
    if (chosenDir != dir)
        AppConfig::instance()->setValue(QStringLiteral("App/imageOpenDir"), chosenDir);

    const bool isNew = source == nullptr;
    Pictora *target = isNew ? new Pictora : qobject_cast<Pictora *>(source);
    if (!target)
        return 1;
    target->setProperty("deleteOnFail", isNew);
    target->setEditing(true);
    target->open(path, isNew);
    if (isNew)
        emit inputSourceCreated(target);
    target->setEditing(false);
    lastSource = target;
    return 1;
}
