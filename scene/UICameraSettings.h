/*
 * Declares the dialog's state and the slots that change it. currentIndex and currentName describe
 * the camera that last opened, while the boxes show what was picked, so the two can differ until
 * the renderer reports back. Sliders are addressed by a type from 0 to 8, and the inline setters
 * only add that number before passing the value on.
 */
#pragma once

#include "platform/graphics/InputSource.h"
#include "sources/camera/CameraTypes.h"
#include "ui/kit/UIDialog.h"

#include <QMap>
#include <QVector>

class Ocellix;
class QCheckBox;
class QLabel;
class QTabWidget;
class QTimer;
class SceneConfig;
class Toast;
class UIComboBox;
class UIImageButton;
class UIPercentSlider;

// The camera dialog: picks the device, its capture size and mirroring, and sets the
// beauty filter of one camera source, new or given. Every choice applies at once.
class UICameraSettings : public UIDialog
{
    Q_OBJECT
public:
    UICameraSettings(QWidget *parent, Ocellix *source, SceneConfig *sceneConfig);
    ~UICameraSettings() override;

    // Null for a new camera until the first accepted pick.
    Ocellix *cameraSource() const { return source; }
    UIComboBox *camerasBox() const { return m_cameras; }
    UIComboBox *resolutionsBox() const { return m_resolutions; }
    Toast *toast() const { return m_toast; }
    // Null for a type outside 0 to 8.
    UIPercentSlider *slider(int type) const { return m_sliders.value(type); }

signals:
    void inputSourceCreated(Graphics::InputSource *is);

private slots:
    void onCameraIndexChanged(int index);
    void onResolutionsIndexChanged(int index);
    void onCloseClicked();
    void on_chkReversal_stateChanged(int state);
    void onTabChanged(int index);
    void onChkBeautyToggled(bool on);
    void onComboWhiteCurrentIndexChanged(int index);
    void onComboBuffingCurrentIndexChanged(int index);
    void onBtnResetClicked();
    void onColorTemperatureResetClicked();
    void onColorToneResetClicked();
    // valueChanged carries only the value, so each slider needs a slot of its own that knows its
    // type.
    void setWhiteValue(int value) { setSliderValue(0, value); }
    void setBuffingValue(int value) { setSliderValue(1, value); }
    void setRedningValue(int value) { setSliderValue(2, value); }
    void setContrastValue(int value) { setSliderValue(3, value); }
    void setSaturationValue(int value) { setSliderValue(4, value); }
    void setSharpenValue(int value) { setSliderValue(5, value); }
    void setDefinitionValue(int value) { setSliderValue(6, value); }
    void setColorTemperatureValue(int value) { setSliderValue(7, value); }
    void setColorToneValue(int value) { setSliderValue(8, value); }

private:
    void buildForm();
    void init();
    void initCameraList();
    void openCamera(int index);
    void onCameraOpened(int error);
    void loadBeautyParams();
    void setSliderValue(int type, int value);
    void applyBeautyParam(int type, int value);
    void applyComboBeautyParam(int code, int value);
    void onSliderThrottleTimeout();
    void showRows(bool shown);
    bool cameraInUse(const QString &name, QString *where) const;

    bool isNew;
    // Set only for a new source, from the start of an open until its answer; the destructor acts
    // on it.
    bool pendingOpen = false;
    // -1 while no result is known, 0 after a failed open, 1 after a good one. The results are
    // recorded only for a new source.
    int openState = -1;
    SceneConfig *sceneConfig;
    // Filled in initCameraList; row i of m_cameras belongs to devices[i], so the two must change
    // together.
    QVector<CameraDevice> devices;
    int currentIndex = -1;
    QString currentName;
    // Not deleted by the dialog, even when it was created here.
    Ocellix *source;

    QTabWidget *m_tabs = nullptr;
    UIComboBox *m_cameras = nullptr;
    UIComboBox *m_resolutions = nullptr;
    QLabel *m_lblResolution = nullptr;
    QCheckBox *m_chkReversal = nullptr;
    QCheckBox *m_chkBeauty = nullptr;
    UIComboBox *m_comboWhite = nullptr;
    UIComboBox *m_comboBuffing = nullptr;
    UIImageButton *m_btnReset = nullptr;
    UIImageButton *m_btnResetTemperature = nullptr;
    UIImageButton *m_btnResetTone = nullptr;
    QMap<int, UIPercentSlider *> m_sliders;
    QTimer *m_throttle = nullptr;
    // each slider's value waiting for the throttle, so none is lost to another
    QMap<int, int> m_pending;

    QLabel *m_title = nullptr;
    UIImageButton *m_close = nullptr;
    QLabel *m_underline = nullptr;
    Toast *m_toast = nullptr;
};
