#pragma once

#include "config/StreamMode.h"

#include <QWidget>

#include <functional>

class UIImageButton;

// The drop-down under the main window's mode button: two entries, the current one
// marked; it hides itself when another window becomes active.
class UIStreamModeSelector : public QWidget
{
    Q_OBJECT
public:
    UIStreamModeSelector(QWidget *parent, std::function<bool(QWidget *)> shouldHide);

    void setMode(StreamMode mode);
    UIImageButton *normalEntry() const { return m_normal; }
    UIImageButton *externalEntry() const { return m_external; }

signals:
    void hidden();
    void modeSelected(StreamMode mode);

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    UIImageButton *m_normal = nullptr;   // child
    UIImageButton *m_external = nullptr; // child
    std::function<bool(QWidget *)> m_shouldHide;
};
