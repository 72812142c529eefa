/*
 * Gives a player window its buttons and volume input as ready-made widgets. The slider's
 * valueChanged reaches the overlay's slot, which updates the label and passes the number on as
 * volumeChanged, while refresh clicks leave as refreshClicked. No field records the current view:
 * isPlayingView derives it from the toolbar.
 */
#pragma once

#include <QRect>
#include <QWidget>

class QLabel;
class UIImageButton;
class UIPlayerWindow;

// The volume slider of the player's overlay: vertical, 0 to 100, steps of 5 on the wheel.
class UIPlayerVolumeSlider : public QWidget
{
    Q_OBJECT
public:
    explicit UIPlayerVolumeSlider(QWidget *parent = nullptr);

    int value() const { return m_value; }
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    void setValue(int value);
    // Takes widget coordinates. Points beyond either end of the track give the minimum or maximum.
    void setFromPosition(const QPoint &position);
    // Written by paintEvent, so it is null before the first paint and trails a new value until the
    // repaint.
    QRect handleRect() const { return m_handleRect; }

signals:
    void valueChanged(int value);
    void valueChangeFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    int m_value = 100;
    int m_minimum = 0;
    int m_maximum = 100;
    int m_step = 5;
    int m_fillOpacity = 100; // percent
    QRect m_handleRect;
    // Set by a left press and cleared by a left release.
    bool m_dragging = false;
};

// The preview player's overlay: a frameless translucent tool window kept over the
// player's rectangle, since nothing can be painted over the native video window.
// Waiting view: one large refresh button; playing view: refresh and volume.
class UIPlayerControls : public QWidget
{
    Q_OBJECT
public:
    using UIVerticalSlider = UIPlayerVolumeSlider;

    explicit UIPlayerControls(UIPlayerWindow *parent);

    // Needed after a change of size or of the buttons shown, as it also refreshes the mask.
    void layoutControls();
    void showWaitingView();
    void showPlayingView();
    bool isPlayingView() const;

    UIImageButton *centerButton() const { return m_centerButton; }
    QWidget *toolbar() const { return m_toolbar; }
    UIImageButton *refreshButton() const { return m_refreshButton; }
    UIImageButton *volumeButton() const { return m_volumeButton; }
    QWidget *volumePopup() const { return m_volumePopup; }
    UIVerticalSlider *volumeSlider() const { return m_volumeSlider; }
    QLabel *volumeLabel() const { return m_volumeLabel; }

signals:
    // center is true for the large waiting button and false for the toolbar's.
    void refreshClicked(bool center);
    void volumeChanged(int value);

public slots:
    void onVolumeSliderValueChanged(int value);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateMask();
    void toggleVolumePopup();

    UIImageButton *m_centerButton = nullptr;
    QWidget *m_toolbar = nullptr;
    UIImageButton *m_refreshButton = nullptr;
    UIImageButton *m_volumeButton = nullptr;
    QLabel *m_separator = nullptr;
    QWidget *m_volumePopup = nullptr;
    UIVerticalSlider *m_volumeSlider = nullptr;
    QLabel *m_volumeLabel = nullptr;
};
