#pragma once

#include <QWidget>

#include <memory>

namespace Graphics {
class Display;
}

// A preview surface: hands its native window to the renderer's Display, which draws
// the canvas into it and decides what mouse and key input means; this widget shows
// the cursor the Display asks for and runs the source context menu.
class UIDisplay : public QWidget
{
    Q_OBJECT
public:
    explicit UIDisplay(QWidget *parent = nullptr);
    ~UIDisplay() override;

    QPaintEngine *paintEngine() const override { return nullptr; }

    bool created = false;
    std::shared_ptr<Graphics::Display> display;

    // Whether the developer frame-rate overlay was asked for (all surfaces)
    static bool showFps;

signals:
    void displayCreated();
    void inputSourceStacked(int id, int offset);
    void inputSourceRemoved(int id);
    void selectionChanged(int id);
    void showFpsRequested(bool show);
    void setInputSourceRequested(int id);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override;

public:
    // The Display's render callback (render thread); reads no widget state
    virtual void render();

private:
    void ensureDisplay();
    void resizeDisplay();
    void applyCursor(int cursor);
    void showContextMenu(const QPoint &globalPos);
    void saveSelectionTexture();
    QSizeF deviceSize() const;
};
