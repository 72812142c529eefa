#pragma once

#include "platform/graphics/InputSource.h"
#include "ui/kit/UIDialog.h"

class SceneConfig;
class UIImageButton;

// The add-source dialog: one button per source kind; runs that kind's dialog in its
// place and ends with that dialog's result.
class UIInputSourceBrowser : public UIDialog
{
    Q_OBJECT
public:
    UIInputSourceBrowser(QWidget *parent, SceneConfig *sceneConfig);

    SceneConfig *sceneConfig;
    Graphics::InputSource *lastSource = nullptr;

signals:
    void inputSourceCreated(Graphics::InputSource *is);

private slots:
    void on_camera_clicked();
    void on_window_clicked();
    void on_image_clicked();

private:
    void onCreated(Graphics::InputSource *is);
};
