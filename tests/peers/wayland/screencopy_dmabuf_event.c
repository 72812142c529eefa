// Loaded into xdg-desktop-portal-wlr 0.7 (Debian 12) only, for the test desktop: that
// version waits for a DMA-BUF format announcement of the screencopy frame before it
// starts a cast, and a compositor without a GPU never sends one. After each shared-
// memory `buffer` event of a frame, this delivers a `linux_dmabuf` event of the same
// format and size. The compositor offers no DMA-BUF, so the cast still gets shared-
// memory buffers only: the extra event only satisfies the check.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct wl_proxy;
const char *wl_proxy_get_class(struct wl_proxy *proxy);

typedef void (*event_fn)(void);

// The frame's events, in the protocol's order (version 3).
struct frame_listener
{
    void (*buffer)(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width,
                   uint32_t height, uint32_t stride);
    void (*flags)(void *data, struct wl_proxy *frame, uint32_t flags);
    void (*ready)(void *data, struct wl_proxy *frame, uint32_t sec_hi, uint32_t sec_lo,
                  uint32_t nsec);
    void (*failed)(void *data, struct wl_proxy *frame);
    void (*damage)(void *data, struct wl_proxy *frame, uint32_t x, uint32_t y, uint32_t w,
                   uint32_t h);
    void (*linux_dmabuf)(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width,
                         uint32_t height);
    void (*buffer_done)(void *data, struct wl_proxy *frame);
};

struct wrapped
{
    struct frame_listener own; // first: handed to libwayland
    const struct frame_listener *inner;
    void *data;
};

// wl_shm's two formats that are not DRM fourcc codes themselves
static uint32_t drm_format(uint32_t shm)
{
    if (shm == 0)
        return 0x34325241; // AR24
    if (shm == 1)
        return 0x34325258; // XR24
    return shm;
}

static void on_buffer(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width,
                      uint32_t height, uint32_t stride)
{
    struct wrapped *w = data;
    if (w->inner->buffer)
        w->inner->buffer(w->data, frame, format, width, height, stride);
    if (w->inner->linux_dmabuf)
        w->inner->linux_dmabuf(w->data, frame, drm_format(format), width, height);
}
static void on_flags(void *data, struct wl_proxy *frame, uint32_t flags)
{
    struct wrapped *w = data;
    if (w->inner->flags)
        w->inner->flags(w->data, frame, flags);
}
static void on_ready(void *data, struct wl_proxy *frame, uint32_t a, uint32_t b, uint32_t c)
{
    struct wrapped *w = data;
    if (w->inner->ready)
        w->inner->ready(w->data, frame, a, b, c);
}
static void on_failed(void *data, struct wl_proxy *frame)
{
    struct wrapped *w = data;
    if (w->inner->failed)
        w->inner->failed(w->data, frame);
}
static void on_damage(void *data, struct wl_proxy *frame, uint32_t x, uint32_t y, uint32_t cx,
                      uint32_t cy)
{
    struct wrapped *w = data;
    if (w->inner->damage)
        w->inner->damage(w->data, frame, x, y, cx, cy);
}
static void on_linux_dmabuf(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width,
                            uint32_t height)
{
    struct wrapped *w = data;
    if (w->inner->linux_dmabuf)
        w->inner->linux_dmabuf(w->data, frame, format, width, height);
}
static void on_buffer_done(void *data, struct wl_proxy *frame)
{
    struct wrapped *w = data;
    if (w->inner->buffer_done)
        w->inner->buffer_done(w->data, frame);
}

int wl_proxy_add_listener(struct wl_proxy *proxy, event_fn *implementation, void *data)
{
    static int (*real)(struct wl_proxy *, event_fn *, void *);
    if (!real)
        real = (int (*)(struct wl_proxy *, event_fn *, void *))dlsym(RTLD_NEXT,
                                                                      "wl_proxy_add_listener");
    const char *name = wl_proxy_get_class(proxy);
    if (!name || strcmp(name, "zwlr_screencopy_frame_v1") != 0)
        return real(proxy, implementation, data);
    // One per frame object; the portal makes one per captured frame and the process is
    // short-lived, so what this keeps is small and ends with it.
    struct wrapped *w = calloc(1, sizeof *w);
    if (!w)
        return real(proxy, implementation, data);
    w->inner = (const struct frame_listener *)implementation;
    w->data = data;
    w->own = (struct frame_listener){on_buffer, on_flags, on_ready, on_failed, on_damage,
                                     on_linux_dmabuf, on_buffer_done};
    return real(proxy, (event_fn *)&w->own, w);
}
