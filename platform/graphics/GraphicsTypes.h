#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <utility>

// Plain records and small math of the renderer, shared by every Graphics class.
namespace Graphics {

struct Vector2
{
    float x = 0.f;
    float y = 0.f;
    Vector2() = default;
    Vector2(float x_, float y_) : x(x_), y(y_) {}
};

struct Vector3
{
    float x = 0.f;
    float y = 0.f;
    float z = 0.f;
    Vector3() = default;
    Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
};

struct Vector4
{
    float x = 0.f;
    float y = 0.f;
    float z = 0.f;
    float w = 0.f;
    Vector4() = default;
    Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};

// Column-major 4x4 matrix, as the shaders take it.
struct Matrix4
{
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Matrix4 identity() { return Matrix4(); }
    static Matrix4 translate(const Vector3 &t);
    static Matrix4 scale(const Vector3 &s);
    // Maps x in [left, right] and y in [top, bottom] to clip space -1..1, as given
    static Matrix4 ortho(float left, float right, float bottom, float top);
    Matrix4 operator*(const Matrix4 &o) const;
    Vector4 operator*(const Vector4 &v) const;
};

enum class InputSourceType : int { Image = 0, Camera = 1, Capture = 2 };

// Flags every plug-in passes to the base: 1 the source is drawn into the scene,
// 2 the source takes part in editing (selection, handles, save).
enum InputSourceFlag : int { Drawable = 1, Editable = 2, DefaultSourceFlags = 3 };

enum class SceneAction : int { Leave = 0, Enter = 1, EnterFromSceneSwitch = 2 };

enum class Backend : int { OpenGLES = 0 };

enum ColorFormat : int { ColorUnknown = 0, ColorR8 = 1, ColorRGBA = 2, ColorBGRA = 3 };

enum FilterMode : int { FilterPoint = 0, FilterLinear = 1 };

struct StartupParams
{
    QString programFolder;
    quint64 guiThreadId = 0;
    float width = 0.f;
    float height = 0.f;
    quint64 frameInterval = 0;     // ns
    qint64 profileInterval = 0;    // ns
};

struct DisplayInitParams
{
    quintptr window = 0;           // native X11 window; 0 draws into an offscreen target
    float width = 0.f;             // device pixels
    float height = 0.f;
    int swapChainBuffers = 0;      // 2 asks for double buffering (the only kind here)
    int type = 0;                  // 0 edit, 1 live
    int reserved = 0;
};

struct MouseEvent
{
    float x = 0.f;
    float y = 0.f;
    int reserved = 0;
    int modifiers = 0;
    int button = 0;
    int cursor = -1;               // out: -1 leave, 0 unset, else a Qt::CursorShape
    int selection = -1;            // out
    bool showMenu = false;         // out
};

struct KeyEvent
{
    int key = 0;
    int modifiers = 0;
    float x = 0.f;
    float y = 0.f;
    int reserved = 0;
    int cursor = -1;               // out
    int selection = -1;            // out
    int removedId = 0;             // out
};

struct InputSourceInfo
{
    int id = 0;
    int type = 0;
    QString name;
    bool visible = true;
    bool locked = false;
};

// Base of every reference-counted renderer object (textures, meshes, render states).
// The count starts at 0; the first intrusive_ptr that stores the object raises it to 1.
class RefCounted
{
public:
    virtual ~RefCounted() = default;
    void addRef() { m_refCount.fetch_add(1); }
    void release()
    {
        int count = m_refCount.load();
        while (count > 0) {
            if (m_refCount.compare_exchange_weak(count, count - 1)) {
                if (count == 1)
                    delete this;
                return;
            }
        }
    }
    int refCount() const { return m_refCount.load(); }

private:
    std::atomic<int> m_refCount{0};
};

template <class T>
class intrusive_ptr
{
public:
    intrusive_ptr() = default;
    intrusive_ptr(T *p) : m_p(p) { if (m_p) m_p->addRef(); }
    intrusive_ptr(const intrusive_ptr &o) : intrusive_ptr(o.m_p) {}
    template <class U>
    intrusive_ptr(const intrusive_ptr<U> &o) : intrusive_ptr(o.get()) {}
    intrusive_ptr(intrusive_ptr &&o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~intrusive_ptr() { if (m_p) m_p->release(); }
    intrusive_ptr &operator=(const intrusive_ptr &o) { reset(o.m_p); return *this; }
    intrusive_ptr &operator=(intrusive_ptr &&o) noexcept { std::swap(m_p, o.m_p); return *this; }
    intrusive_ptr &operator=(T *p) { reset(p); return *this; }
    void reset(T *p = nullptr)
    {
        if (p)
            p->addRef();
        T *old = m_p;
        m_p = p;
        if (old)
            old->release();
    }
    T *get() const { return m_p; }
    T *operator->() const { return m_p; }
    T &operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    operator T *() const { return m_p; }

private:
    T *m_p = nullptr;
};

} // namespace Graphics
