#pragma once

#include "platform/graphics/InputSource.h"
#include "sources/capture/CaptureSource.h"
#include "ui/kit/UIDialog.h"

class QCheckBox;
class QLabel;
class Toast;
class UIComboBox;
class UIImageButton;

// The window and monitor capture dialog: lists the monitors, then the windows, and
// opens the chosen one in a capture source, new or given.
class UICaptureSettings : public UIDialog
{
    Q_OBJECT
public:
    UICaptureSettings(QWidget *parent, Graphics::InputSource *source);
    ~UICaptureSettings() override;

    Graphics::InputSource *captureSource() const;
    UIComboBox *itemsBox() const { return m_items; }
    QCheckBox *cursorBox() const { return m_cursor; }

signals:
    void inputSourceCreated(Graphics::InputSource *is);

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_cursor_stateChanged(int state);
    void on_items_currentIndexChanged(int index);

private:
    void refreshItems();
    // lists the targets beside the GUI thread and fills the box when they are in
    void refreshItemsLater();
    void fillItems(const QVector<Spectrel::Monitor> &monitors, const QVector<Spectrel::Window> &windows);
    void onOpened(Graphics::InputSource *source, int error);
    void finish();

    bool isNew;
    int openState = -1;
    bool pendingOpen = false;
    int listGeneration = 0;
    Spectrel *source = nullptr;

    QLabel *m_title = nullptr;
    UIImageButton *m_close = nullptr;
    UIComboBox *m_items = nullptr;
    QCheckBox *m_cursor = nullptr;
    Toast *m_toast = nullptr; // child of this, made on the first failed pick
};
