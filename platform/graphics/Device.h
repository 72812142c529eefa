#pragma once

#include "platform/graphics/GraphicsTypes.h"

#include <memory>

namespace Graphics {

// A GL context of the renderer's share group. The render thread makes the first one;
// another thread (the beauty filter) makes its own sharing it, binds it, and may then
// use the textures and fences of the render thread.
class Device
{
public:
    explicit Device(Backend backend, const StartupParams &params = StartupParams(),
                    Device *shared = nullptr);
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // Sets what the GL driver reads from the environment; called once by the program
    // before it starts any thread.
    static void prepareProcess();

    bool isValid() const;
    // Makes the context current on the calling thread (no surface) / releases it
    bool bind();
    void unbind();

    void *nativeContext() const;     // EGLContext
    static void *nativeDisplay();    // EGLDisplay of the process, null when EGL failed
    static void *nativeConfig();     // EGLConfig used for contexts
    // The EGL config matching an X visual, for window surfaces
    static void *configForVisual(int visualId);
    static bool hasX11();
    static void *x11Display();       // Xlib Display* the renderer opened, or null
    // GL objects dropped on a thread without a current context are deleted later by
    // the render thread.
    static void deleteTexture(unsigned id);
    static void deleteBuffer(unsigned id);
    static void deleteFramebuffer(unsigned id);
    static void collectGarbage();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Graphics
