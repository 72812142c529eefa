#pragma once

#include "platform/graphics/InputSource.h"
#include <QObject>

class QPoint;
class QWidget;
class SceneConfig;

// Runs the camera settings or the image picker for one new or existing source and
// reports a source it created. Lives for one launch, on the caller's stack.
class InputSourceSettingsLauncher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    int launchCamera(QWidget *parent, Graphics::InputSource *source, SceneConfig *sceneConfig, const QPoint *pos);
    int launchImage(QWidget *parent, Graphics::InputSource *source);

    Graphics::InputSource *lastSource = nullptr;

signals:
    void inputSourceCreated(Graphics::InputSource *is);
};
