#pragma once

#include "platform/graphics/GraphicsTypes.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

namespace Graphics {

struct DisplayState;
struct RenderThreadPrivate;

// A preview surface: the render thread draws the edited scene (type 0, with
// selection and handles) or the live scene (type 1) into a native window, or with no
// window into an offscreen picture. Editing calls run on the GUI thread. A Display
// may outlive the renderer; its calls then do nothing. Once the destructor returned,
// the render callback is never called again.
class Display
{
public:
    using RenderCallback = std::function<void()>;
    enum Type : int { Edit = 0, Live = 1 };

    Display(const DisplayInitParams &params, RenderCallback callback);
    ~Display();
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    int type() const { return m_type; }
    void resize(const Vector2 &size);

    void onMousePress(MouseEvent *event);
    void onMouseMove(MouseEvent *event);
    void onMouseRelease(MouseEvent *event);
    void onMouseLeave();
    void onKeyPress(KeyEvent *event);

    int selectionId() const;
    // 0 clears the selection
    void select(int id);
    bool remove(int id);
    void fit(int id);
    // +1 up, -1 down, INT_MAX top, INT_MIN bottom; returns how far the source moved
    int stackInputSource(int id, int action);
    int stackSelection(int offset);
    int removeSelection();
    void fitSelection();
    void flipSelection(bool horizontal);
    void saveSelectionTexture(const QString &path);

    // The last picture drawn into the offscreen target (no window), top row first
    QImage grabFrame() const;

private:
    enum class Drag { Idle, Move, Resize };
    struct Hit;

    bool sceneToView(float *scale, float *ox, float *oy) const;
    int handleAt(float x, float y) const;
    int sourceAt(float x, float y) const;
    int cursorFor(float x, float y) const;
    void setSelection(int id);

    std::shared_ptr<DisplayState> m_state;
    std::weak_ptr<RenderThreadPrivate> m_renderer;
    int m_type = Edit;
    Drag m_drag = Drag::Idle;
    int m_handle = -1;
    float m_pressX = 0.f, m_pressY = 0.f;
    Vector3 m_startPosition;
    Vector3 m_startScale;
};

} // namespace Graphics
