/*
 * Opens one EGL display for the process on first use and creates GLES 3 contexts on it that can
 * share their objects. The constructor, bind() and the static getters go through platform(), so
 * whichever runs first settles the display and config for good. prepareProcess() has to come
 * before that, because the driver reads its setting when the display starts. GL names dropped on a
 * thread with no current context wait in mutex-guarded lists until collectGarbage() runs on a
 * thread that has one.
 */
#include "platform/graphics/Device.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <X11/Xlib.h>

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Graphics {

namespace {

// Filled in once inside platform() and only read afterwards, which is why the threads that use it
// take no lock.
struct EglPlatform
{
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    ::Display *x11 = nullptr;
    bool noConfigContext = false;
    bool surfaceless = false;
};

// Matches whole names in a space-separated list. Looking for EGL_KHR_image must not stop at
// EGL_KHR_image_base: the character after that match is '_', so the search goes on one character
// further. A null list, as from a failed query, holds nothing.
bool hasExtension(const char *list, const char *name)
{
    if (!list)
        return false;
    const size_t n = strlen(name);
    for (const char *p = strstr(list, name); p; p = strstr(p + 1, name)) {
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0'))
            return true;
    }
    return false;
}

int ignoreXError(::Display *, XErrorEvent *) { return 0; }

// Tries X11, then Mesa's surfaceless platform, then the default display. A failure is final, since
// call_once does not run again: display stays EGL_NO_DISPLAY. A display without a usable config
// keeps config null, so callers that make contexts check both.
EglPlatform &platform()
{
    static EglPlatform p;
    static std::once_flag once;
    std::call_once(once, [] {
        // Without a display this asks for the client extensions, which tell what platforms can be
        // opened before one is.
        const char *clientExt = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        const char *displayName = getenv("DISPLAY");
        if (displayName && *displayName && getPlatformDisplay
            && hasExtension(clientExt, "EGL_EXT_platform_x11")) {
            // Xlib needs this before the connection is opened if several threads are to use it.
            XInitThreads();
            p.x11 = XOpenDisplay(nullptr);
            if (p.x11) {
                // A window that went away while its surface was torn down must not
                // end the process through Xlib's default error handler.
                XSetErrorHandler(ignoreXError);
                p.display = getPlatformDisplay(EGL_PLATFORM_X11_EXT, p.x11, nullptr);
            }
        }
        if (p.display == EGL_NO_DISPLAY && getPlatformDisplay
            && hasExtension(clientExt, "EGL_MESA_platform_surfaceless")) {
            p.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                           nullptr);
        }
        if (p.display == EGL_NO_DISPLAY)
            p.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        EGLint major = 0, minor = 0;
        if (p.display == EGL_NO_DISPLAY || !eglInitialize(p.display, &major, &minor)) {
            qCritical("[Graphics] egl initialize failed error=0x%x", eglGetError());
            p.display = EGL_NO_DISPLAY;
            return;
        }
        eglBindAPI(EGL_OPENGL_ES_API);
        const char *ext = eglQueryString(p.display, EGL_EXTENSIONS);
        p.noConfigContext = hasExtension(ext, "EGL_KHR_no_config_context");
        p.surfaceless = hasExtension(ext, "EGL_KHR_surfaceless_context");
        const EGLint attrs[] = {EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                                EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                                EGL_SURFACE_TYPE, p.x11 ? EGL_WINDOW_BIT | EGL_PBUFFER_BIT : EGL_PBUFFER_BIT,
                                EGL_NONE};
        EGLint count = 0;
        // eglChooseConfig also succeeds when nothing matches, so the count is checked as well. The
        // second try drops the 8-bit colour sizes and leaves the rest to EGL's defaults.
        if (!eglChooseConfig(p.display, attrs, &p.config, 1, &count) || count < 1) {
            const EGLint anyAttrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_NONE};
            if (!eglChooseConfig(p.display, anyAttrs, &p.config, 1, &count) || count < 1)
                p.config = nullptr;
        }
        qInfo("[Graphics] egl version=%d.%d x11=%d surfaceless=%d vendor=%s", major, minor,
              int(p.x11 != nullptr), int(p.surfaceless), eglQueryString(p.display, EGL_VENDOR));
    });
    return p;
}

struct Garbage
{
    std::mutex mutex;
    std::vector<GLuint> textures, buffers, framebuffers;
};

Garbage &garbage()
{
    static Garbage g;
    return g;
}

// Any context counts, not just one made by a particular Device.
bool contextCurrent() { return eglGetCurrentContext() != EGL_NO_CONTEXT; }

} // namespace

struct Device::Private
{
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface pbuffer = EGL_NO_SURFACE;
};

void Device::prepareProcess()
{
    // Mesa's software rasteriser wakes a thread per core for every draw; for the few
    // draws of a frame here the waking and switching past four threads costs more CPU
    // than it saves time. Mesa reads it when the display starts; a user's own setting
    // stays. Set here, before any thread: another thread's getenv during a setenv can
    // read a freed environment.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // With 16 cores this sets "4", with 2 cores "2"; an unknown count is reported as 0 and becomes
    // 1. The last argument 0 keeps a value that is already set.
    setenv("LP_NUM_THREADS", std::to_string(std::min(4u, cores)).c_str(), 0);
}

// A failure leaves the object without a context; isValid() and bind() then return false, and the
// destructor has nothing to destroy.
Device::Device(Backend, const StartupParams &, Device *shared) : d(new Private)
{
    EglPlatform &p = platform();
    if (p.display == EGL_NO_DISPLAY || !p.config)
        return;
    // The bound API is per thread, so the call in platform() covers only the thread that ran it
    // first.
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
    EGLContext share = shared ? shared->d->context : EGL_NO_CONTEXT;
    // A context without a config can be used with window surfaces of any config, which matters as
    // configForVisual() may pick another one than p.config.
    d->context = eglCreateContext(p.display, p.noConfigContext ? EGL_NO_CONFIG_KHR : p.config,
                                  share, attrs);
    if (d->context == EGL_NO_CONTEXT) {
        qCritical("[Graphics] create context failed error=0x%x", eglGetError());
        return;
    }
    // Without surfaceless contexts, making a context current takes some surface; this tiny one is
    // bound but never shown.
    if (!p.surfaceless) {
        const EGLint pb[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
        d->pbuffer = eglCreatePbufferSurface(p.display, p.config, pb);
    }
}

Device::~Device()
{
    EglPlatform &p = platform();
    if (d->context != EGL_NO_CONTEXT) {
        // Releases the context on this thread first. If it is current on another thread, EGL puts
        // off the destruction until it is released there.
        if (eglGetCurrentContext() == d->context)
            eglMakeCurrent(p.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(p.display, d->context);
    }
    if (d->pbuffer != EGL_NO_SURFACE)
        eglDestroySurface(p.display, d->pbuffer);
}

bool Device::isValid() const { return d->context != EGL_NO_CONTEXT; }

bool Device::bind()
{
    if (!isValid())
        return false;
    return eglMakeCurrent(platform().display, d->pbuffer, d->pbuffer, d->context) == EGL_TRUE;
}

void Device::unbind()
{
    // A context of another Device that is current on this thread stays bound.
    if (isValid() && eglGetCurrentContext() == d->context)
        eglMakeCurrent(platform().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void *Device::nativeContext() const { return d->context; }
void *Device::nativeDisplay()
{
    EglPlatform &p = platform();
    return p.display == EGL_NO_DISPLAY ? nullptr : p.display;
}
void *Device::nativeConfig() { return platform().config; }
bool Device::hasX11() { return platform().x11 != nullptr; }
void *Device::x11Display() { return platform().x11; }

void *Device::configForVisual(int visualId)
{
    EglPlatform &p = platform();
    if (p.display == EGL_NO_DISPLAY)
        return nullptr;
    EGLint count = 0;
    const EGLint attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE,
                            EGL_WINDOW_BIT, EGL_NONE};
    // With no output array this call only reports how many configs match, to size the vector for
    // the second call.
    eglChooseConfig(p.display, attrs, nullptr, 0, &count);
    std::vector<EGLConfig> configs(size_t(qMax(count, 0)));
    if (count <= 0 || !eglChooseConfig(p.display, attrs, configs.data(), count, &count))
        return p.noConfigContext ? nullptr : p.config;
    for (EGLConfig c : configs) {
        EGLint id = 0;
        eglGetConfigAttrib(p.display, c, EGL_NATIVE_VISUAL_ID, &id);
        if (id == visualId)
            return c;
    }
    // No config has this visual, for example when the caller passes 0 for an unknown one; the
    // first match is tried instead.
    return configs.front();
}

// Deletes at once if a context is current, otherwise queues the name. The same goes for buffers
// and framebuffers below.
void Device::deleteTexture(unsigned id)
{
    if (!id)
        return;
    if (contextCurrent()) {
        glDeleteTextures(1, &id);
        return;
    }
    std::lock_guard<std::mutex> lock(garbage().mutex);
    garbage().textures.push_back(id);
}

void Device::deleteBuffer(unsigned id)
{
    if (!id)
        return;
    if (contextCurrent()) {
        glDeleteBuffers(1, &id);
        return;
    }
    std::lock_guard<std::mutex> lock(garbage().mutex);
    garbage().buffers.push_back(id);
}

void Device::deleteFramebuffer(unsigned id)
{
    if (!id)
        return;
    if (contextCurrent()) {
        glDeleteFramebuffers(1, &id);
        return;
    }
    std::lock_guard<std::mutex> lock(garbage().mutex);
    garbage().framebuffers.push_back(id);
}

// Needs a current context: the names leave the lists here, so they could not be deleted later. The
// swap keeps the lock short, and other threads can queue names while GL deletes these.
void Device::collectGarbage()
{
    std::vector<GLuint> t, b, f;
    {
        std::lock_guard<std::mutex> lock(garbage().mutex);
        t.swap(garbage().textures);
        b.swap(garbage().buffers);
        f.swap(garbage().framebuffers);
    }
    if (!t.empty())
        glDeleteTextures(GLsizei(t.size()), t.data());
    if (!b.empty())
        glDeleteBuffers(GLsizei(b.size()), b.data());
    if (!f.empty())
        glDeleteFramebuffers(GLsizei(f.size()), f.data());
}

} // namespace Graphics
