#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class UIImageButton;

// The overlay over the empty preview of a scene without sources: the three kinds of
// source to add, centred in the panel.
class UIInputSourcePanel : public QWidget
{
    Q_OBJECT
public:
    explicit UIInputSourcePanel(QWidget *parent = nullptr);

    UIImageButton *button(int i) const { return m_buttons[i]; }

signals:
    void cameraClicked();
    void windowClicked();
    void imageClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutButtons();

    QLabel *m_label = nullptr;
    UIImageButton *m_buttons[3] = {};
    QStringList m_images;
    QStringList m_texts;
};
