#include "sources/capture/ScreenCapture.h"

#include "sources/wgc/ShmFramePool.h"
#include "sources/wgc/XDisplay.h"

#include <QtDebug>

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace LegacyCapture {

namespace {

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Checks one image reply against the rows the caller is about to read.
bool imageCovers(size_t length, int width, int height, size_t rowStride)
{
    return width > 0 && height > 0 && rowStride >= size_t(width) * 4 && length >= rowStride * size_t(height);
}

// A plain read's reply handed on as it is: the frame frees it with its last holder
CaptureFramePtr replyFrame(xcb_get_image_reply_t *reply, int width, int height, int stride)
{
    return CaptureFramePtr(new CaptureFrame{xcb_get_image_data(reply), width, height, stride},
                           [reply](const CaptureFrame *f) {
                               delete f;
                               free(reply);
                           });
}

// The desktop-duplication role: the monitor's area of the root window read into shared
// memory whenever the server reports damage on it.
class DXFrameProcessor
{
public:
    size_t imageBufferSize = 0;

    ~DXFrameProcessor()
    {
        if (m_conn) {
            // frames still held keep their segments until they are let go
            m_pool.reset();
            if (m_damage)
                xcb_damage_destroy(m_conn, m_damage);
            xcb_flush(m_conn);
            xcb_disconnect(m_conn);
        }
    }

    int Init(std::shared_ptr<Thread_Data> data, const Monitor &monitor)
    {
        m_data = std::move(data);
        m_monitor = monitor;
        m_conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_conn))
            return fail("Failed to create device in InitializeDx", UnexpectedError);
        if (!xdisplay::hasExtension(m_conn, &xcb_shm_id)
            || !xdisplay::hasExtension(m_conn, &xcb_damage_id))
            return fail("Failed to get duplicate output in DUPLICATIONMANAGER", UnexpectedError);
        m_root = xdisplay::rootWindow(m_conn);
        free(xcb_damage_query_version_reply(m_conn, xcb_damage_query_version(m_conn, 1, 1), nullptr));
        m_damage = xcb_generate_id(m_conn);
        if (xcb_generic_error_t *e = xcb_request_check(
                m_conn, xcb_damage_create_checked(m_conn, m_damage, m_root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY))) {
            free(e);
            m_damage = 0;
            return fail("Failed to get duplicate output in DUPLICATIONMANAGER", UnexpectedError);
        }
        m_damageEvent = xcb_get_extension_data(m_conn, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
        if (xdisplay::hasExtension(m_conn, &xcb_randr_id)) {
            xcb_randr_select_input(m_conn, m_root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
            m_randrEvent = xcb_get_extension_data(m_conn, &xcb_randr_id)->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY;
        }
        m_bytes = size_t(monitor.width) * size_t(monitor.height) * 4;
        if (!m_bytes)
            return fail("Failed to create staging texture for move rects", ExpectedError);
        // the first segment is made now: a server without usable shared memory is
        // known before the first frame, and the plain reads take over
        m_pool = std::make_unique<ShmFramePool>(m_conn);
        const ShmFramePool::Segment *first = m_pool->acquire(m_bytes);
        if (!first)
            return fail("Failed to get duplicate output in DUPLICATIONMANAGER", UnexpectedError);
        m_pool->giveBack(first);
        return Success;
    }

    int ProcessFrame()
    {
        // wait up to 100 ms for damage; the first frame is taken at once
        if (!m_first) {
            pollfd fd{xcb_get_file_descriptor(m_conn), POLLIN, 0};
            // damage a skipped grab left is taken without waiting for more
            bool damaged = m_damageLeft;
            for (int round = 0; round < 2 && !damaged; ++round) {
                while (xcb_generic_event_t *ev = xcb_poll_for_event(m_conn)) {
                    const uint8_t type = ev->response_type & 0x7f;
                    if (type == m_damageEvent)
                        damaged = true;
                    else if (m_randrEvent && type == m_randrEvent)
                        m_accessLost = true;
                    free(ev);
                }
                if (!damaged && !m_accessLost && round == 0)
                    poll(&fd, 1, 100);
            }
            if (xcb_connection_has_error(m_conn))
                return fail("Failed to acquire next frame in DUPLICATIONMANAGER", ExpectedError);
            if (m_accessLost)
                return fail("Failed to acquire next frame in DUPLICATIONMANAGER", ExpectedError);
            if (!damaged)
                return Success;
        }
        m_first = false;
        // every segment still held: the damage is kept for the next turn
        const ShmFramePool::Segment *segment = m_pool->acquire(m_bytes);
        m_damageLeft = !segment;
        if (!segment)
            return m_pool->failed() ? fail("Failed to create staging texture for move rects", ExpectedError) : Success;
        xcb_damage_subtract(m_conn, m_damage, XCB_NONE, XCB_NONE);
        const int w = m_monitor.width, h = m_monitor.height;
        const int64_t asked = steadyNs();
        xcb_generic_error_t *err = nullptr;
        xcb_shm_get_image_reply_t *img = xcb_shm_get_image_reply(
            m_conn, xcb_shm_get_image(m_conn, m_root, int16_t(m_monitor.left), int16_t(m_monitor.top), uint16_t(w),
                                      uint16_t(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->seg, 0),
            &err);
        free(err);
        if (!img) {
            m_pool->giveBack(segment);
            return fail("DrawSurface_GetPixelColor: Could not read the pixel color because the mapped subresource "
                        "returned NULL",
                        ExpectedError);
        }
        const bool covers = imageCovers(std::min<size_t>(img->size, segment->size), w, h, size_t(w) * 4);
        free(img);
        // the fourth byte of each pixel is padding: the texture reads it as opaque
        if (!covers || !m_data->monitorCallback) {
            m_pool->giveBack(segment);
            return Success;
        }
        Image image{0, 0, w, h, w * 4, true, segment->data, m_pool->hand(segment, w, h, w * 4), asked};
        m_data->monitorCallback(image, m_monitor);
        return Success;
    }

private:
    int fail(const char *step, int result)
    {
        qCritical("[LegacyCapture] DXFrameProcessor failed, %s: %s(0x%x)", "Error", step, unsigned(result));
        return result;
    }

    std::shared_ptr<Thread_Data> m_data;
    Monitor m_monitor;
    xcb_connection_t *m_conn = nullptr;
    xcb_window_t m_root = 0;
    xcb_damage_damage_t m_damage = 0;
    uint8_t m_damageEvent = 0;
    uint8_t m_randrEvent = 0;
    std::unique_ptr<ShmFramePool> m_pool;
    size_t m_bytes = 0;
    bool m_first = true;
    bool m_damageLeft = false;
    bool m_accessLost = false;
};

// The plain-read role: the image read through the core protocol, for monitors without
// shared memory and for windows. A window is watched for its destruction on the same
// connection that reads it, so a frame read after the window went (and its handle was
// perhaps given to another program's window) is never delivered.
class GDIFrameProcessor
{
public:
    size_t imageBufferSize = 0;

    ~GDIFrameProcessor()
    {
        if (m_conn)
            xcb_disconnect(m_conn);
    }

    int Init(std::shared_ptr<Thread_Data> data, const Monitor &monitor)
    {
        m_monitor = monitor;
        m_conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_conn)) {
            qCritical("[LegacyCapture] GDIFrameProcessor::Init failed: %p %p %p", nullptr, nullptr, nullptr);
            return ExpectedError;
        }
        m_drawable = xdisplay::rootWindow(m_conn);
        m_data = std::move(data);
        return Success;
    }

    int Init2(std::shared_ptr<Thread_Data> data, const Window &window)
    {
        m_window = window.handle;
        m_conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_conn) || !window.handle) {
            qCritical("[LegacyCapture] GDIFrameProcessor::Init2 failed: %p %p %p", window.handle, nullptr, nullptr);
            return ExpectedError;
        }
        m_drawable = xcb_drawable_t(reinterpret_cast<uintptr_t>(window.handle));
        const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_change_window_attributes(m_conn, m_drawable, XCB_CW_EVENT_MASK, mask);
        free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
        // from here on a destruction reaches us before any later image; the handle
        // must still name the window of that title and program
        if (!sameWindow(window.handle, window.title, window.exe)) {
            qCritical("[LegacyCapture] can not find window to capture %s %s", qPrintable(window.exe),
                      qPrintable(window.title));
            data->targetClosed = true;
            data->terminate = true;
            return UnexpectedError;
        }
        m_data = std::move(data);
        return Success;
    }

    int ProcessFrame(const Monitor &monitor)
    {
        const int64_t asked = steadyNs();
        xcb_get_image_reply_t *img = read(monitor.left, monitor.top, m_monitor.width, m_monitor.height);
        if (!img) {
            qCritical("[LegacyCapture] BitBlt failed %d", -1);
            return ExpectedError;
        }
        if (m_data->monitorCallback && monitor.width <= m_monitor.width && monitor.height <= m_monitor.height) {
            const int stride = m_monitor.width * 4;
            Image image{0, 0, monitor.width, monitor.height, stride, stride == monitor.width * 4, xcb_get_image_data(img),
                        replyFrame(img, monitor.width, monitor.height, stride), asked};
            m_data->monitorCallback(image, monitor);
        } else {
            free(img);
        }
        return Success;
    }

    int ProcessFrame(const Window &window)
    {
        if (destroyed())
            return closed(window);
        Rect rect;
        if (!clientRectOnScreen(m_window, rect)) {
            qCritical("[LegacyCapture] GetWindowRect failed %d", -1);
            return ExpectedError;
        }
        const int w = rect.width(), h = rect.height();
        if (!isWindow(m_window) || w != window.width || h != window.height) {
            qInfo("[LegacyCapture] selected window size changed %dx%d -> %dx%d", window.width, window.height, w, h);
            return ExpectedError;
        }
        const int64_t asked = steadyNs();
        xcb_get_image_reply_t *img = read(0, 0, w, h);
        if (!img) {
            qCritical("[LegacyCapture] GDIFrameProcessor::ProcessFrame failed %d", -1);
            return ExpectedError;
        }
        // the events that came before the image tell whether it is still our window's
        if (destroyed()) {
            free(img);
            return closed(window);
        }
        if (m_data->windowCallback) {
            Image image{0, 0, window.width, window.height, w * 4, true, xcb_get_image_data(img),
                        replyFrame(img, window.width, window.height, w * 4), asked};
            m_data->windowCallback(image, window);
        } else {
            free(img);
        }
        return Success;
    }

private:
    bool destroyed()
    {
        while (xcb_generic_event_t *ev = xcb_poll_for_event(m_conn)) {
            if ((ev->response_type & 0x7f) == XCB_DESTROY_NOTIFY
                && reinterpret_cast<xcb_destroy_notify_event_t *>(ev)->window == m_drawable)
                m_destroyed = true;
            free(ev);
        }
        return m_destroyed || xcb_connection_has_error(m_conn);
    }

    int closed(const Window &window)
    {
        qCritical("[LegacyCapture] can not find window to capture %s %s", qPrintable(window.exe),
                  qPrintable(window.title));
        m_data->targetClosed = true;
        m_data->terminate = true;
        return UnexpectedError;
    }

    // The pixels of the area, read straight from the reply (freed by the caller); null
    // when the read failed or holds fewer rows than asked for
    xcb_get_image_reply_t *read(int x, int y, int w, int h)
    {
        if (w <= 0 || h <= 0)
            return nullptr;
        xcb_generic_error_t *err = nullptr;
        xcb_get_image_reply_t *img = xcb_get_image_reply(
            m_conn, xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_drawable, int16_t(x), int16_t(y), uint16_t(w),
                                  uint16_t(h), ~0u),
            &err);
        free(err);
        if (!img)
            return nullptr;
        const int length = xcb_get_image_data_length(img);
        if ((img->depth == 24 || img->depth == 32) && imageCovers(size_t(length), w, h, size_t(w) * 4))
            return img;
        free(img);
        return nullptr;
    }

    std::shared_ptr<Thread_Data> m_data;
    Monitor m_monitor;
    void *m_window = nullptr;
    xcb_connection_t *m_conn = nullptr;
    xcb_drawable_t m_drawable = 0;
    bool m_destroyed = false;
};

bool attachInputDesktop(const std::shared_ptr<Thread_Data> &)
{
    // one input desktop on X: there is no secure desktop to switch to
    return true;
}

template <class Processor>
bool monitorCaptureLoop(const std::shared_ptr<Thread_Data> &data, const Monitor &monitor)
{
    Processor processor;
    processor.imageBufferSize = size_t(monitor.width) * size_t(monitor.height) * 4;
    const int r = processor.Init(data, monitor);
    if (r == ExpectedError) {
        data->expectedError = true;
        qInfo("[LegacyCapture] Init failed due to expected error ");
        return false;
    }
    if (r == UnexpectedError) {
        data->unexpectedError = true;
        qInfo("[LegacyCapture] Init failed due to Unexpected error ");
        return false;
    }
    while (!data->terminate.load()) {
        std::shared_ptr<Timer> timer = std::atomic_load(&data->monitorTimer);
        timer->start();
        int result;
        if constexpr (std::is_same_v<Processor, DXFrameProcessor>)
            result = processor.ProcessFrame();
        else
            result = processor.ProcessFrame(monitor);
        if (result == ExpectedError) {
            data->expectedError = true;
            qInfo("[LegacyCapture] Exiting capture due to expected error ");
            return true;
        }
        if (result == UnexpectedError) {
            data->unexpectedError = true;
            qInfo("[LegacyCapture] Exiting capture due to Unexpected error ");
            return true;
        }
        timer->wait();
    }
    return true;
}

void windowCaptureLoop(const std::shared_ptr<Thread_Data> &data, const Window &window)
{
    if (data->targetClosed.load())
        return;
    GDIFrameProcessor processor;
    processor.imageBufferSize = size_t(window.width) * size_t(window.height) * 4;
    if (processor.Init2(data, window) != Success)
        return;
    while (!data->terminate.load()) {
        std::shared_ptr<Timer> timer = std::atomic_load(&data->windowTimer);
        timer->start();
        const int result = processor.ProcessFrame(window);
        if (result == ExpectedError) {
            data->expectedError = true;
            qInfo("[LegacyCapture] Exiting capture due to expected error ");
            return;
        }
        if (result == UnexpectedError) {
            data->unexpectedError = true;
            qInfo("[LegacyCapture] Exiting capture due to Unexpected error ");
            return;
        }
        timer->wait();
    }
}

void captureMonitor(const std::shared_ptr<Thread_Data> &data, const Monitor &monitor)
{
    if (!attachInputDesktop(data))
        return;
    qInfo("[LegacyCapture] Starting to Capture on Monitor %s", qPrintable(monitor.name));
    qInfo("[LegacyCapture] Trying DirectX Desktop Duplication ");
    if (!monitorCaptureLoop<DXFrameProcessor>(data, monitor) && data->unexpectedError.load()) {
        qInfo("[LegacyCapture] DirectX Desktop Duplication not supported, falling back to GDI Capturing . . .");
        monitorCaptureLoop<GDIFrameProcessor>(data, monitor);
    }
}

void runCapture(const std::shared_ptr<Thread_Data> &data)
{
    if (data->monitorGetter) {
        const Monitor m = data->monitorGetter();
        for (const Monitor &p : getMonitors()) {
            if (p.name != m.name)
                continue;
            if (p.width != m.width || p.height != m.height)
                qInfo("[LegacyCapture] Display '%s' resolution changed from %dx%d to %dx%d", qPrintable(m.name),
                      m.width, m.height, p.width, p.height);
            captureMonitor(data, p);
            return;
        }
        qCritical("[LegacyCapture] can not find monitor to capture %s", qPrintable(m.name));
        data->terminate = true;
    } else if (data->windowGetter) {
        Window w = data->windowGetter();
        Rect rect;
        if (data->targetClosed.load() || !clientRectOnScreen(w.handle, rect)) {
            qCritical("[LegacyCapture] can not find window to capture %s %s", qPrintable(w.exe), qPrintable(w.title));
            data->terminate = true;
            return;
        }
        w.width = rect.width();
        w.height = rect.height();
        if (attachInputDesktop(data))
            windowCaptureLoop(data, w);
    }
}

void sleepUntil(int64_t deadlineNs, const std::atomic_bool &stop)
{
    while (!stop.load()) {
        const int64_t left = deadlineNs - steadyNs();
        if (left <= 0)
            return;
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<int64_t>(left, 20000000)));
    }
}

void captureThread(std::shared_ptr<Thread_Data> data, std::shared_ptr<std::atomic_bool> stopRequested)
{
    if (!stopRequested->load() && !data->terminate.load()) {
        bool first = true;
        while (!stopRequested->load()) {
            if (first) {
                first = false;
                runCapture(data);
            } else if (data->expectedError.load()) {
                data->terminate = false;
                data->unexpectedError = false;
                data->expectedError = false;
                runCapture(data);
            }
            if (!data->terminate.load() && !stopRequested->load())
                sleepUntil(steadyNs() + 500000000LL, data->terminate);
            if (data->terminate.load())
                break;
        }
    }
    data->terminate = true;
}

template <class Callback, class Target>
class Configuration : public ICaptureConfiguration<Callback>
{
public:
    explicit Configuration(std::shared_ptr<ScreenCaptureManager> engine) : m_engine(std::move(engine)) {}
    std::shared_ptr<ICaptureConfiguration<Callback>> withFrameCallback(const Callback &callback) override
    {
        if constexpr (std::is_same_v<Target, Monitor>)
            m_engine->data->monitorCallback = callback;
        else
            m_engine->data->windowCallback = callback;
        return std::make_shared<Configuration>(m_engine);
    }
    std::shared_ptr<IScreenCaptureManager> start() override
    {
        m_engine->start();
        return m_engine;
    }

private:
    std::shared_ptr<ScreenCaptureManager> m_engine;
};

} // namespace

Timer::Timer(std::chrono::microseconds duration)
    : m_duration(std::max<int64_t>(1, duration.count())), m_deadline(0)
{
}

// The frames keep a fixed schedule: the next is due one interval after the last one
// was due, not after the loop woke up, so late wakes do not lower the rate. Far
// behind (a stall), whole intervals are skipped rather than made up in a burst.
void Timer::start()
{
    const int64_t now = steadyNs();
    const int64_t step = m_duration * 1000;
    if (m_deadline == 0) {
        m_deadline = now + step;
        return;
    }
    m_deadline += step;
    if (m_deadline < now)
        m_deadline += (now - m_deadline) / step * step;
}

void Timer::wait()
{
    for (int64_t now = steadyNs(); now < m_deadline; now = steadyNs()) {
        const int64_t ms = std::min<int64_t>((m_deadline - now + 999999) / 1000000, 86400000);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

void IScreenCaptureManager::setFrameInterval(int milliseconds)
{
    setFrameInterval(std::make_shared<Timer>(std::chrono::milliseconds(milliseconds)));
}

ScreenCaptureManager::ScreenCaptureManager() : data(std::make_shared<Thread_Data>())
{
    data->monitorTimer = std::make_shared<Timer>(std::chrono::milliseconds(100));
    data->windowTimer = std::make_shared<Timer>(std::chrono::milliseconds(100));
}

ScreenCaptureManager::~ScreenCaptureManager()
{
    *m_stopRequested = true;
    data->terminate = true;
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void ScreenCaptureManager::setFrameInterval(const std::shared_ptr<Timer> &timer)
{
    std::atomic_store(&data->monitorTimer, timer);
    std::atomic_store(&data->windowTimer, timer);
}

void ScreenCaptureManager::start()
{
    if (!m_thread.joinable())
        m_thread = std::thread(captureThread, data, m_stopRequested);
}

std::shared_ptr<ICaptureConfiguration<MonitorCallback>> configureCapture(std::function<Monitor()> getter)
{
    auto engine = std::make_shared<ScreenCaptureManager>();
    engine->data->monitorGetter = std::move(getter);
    return std::make_shared<Configuration<MonitorCallback, Monitor>>(engine);
}

std::shared_ptr<ICaptureConfiguration<WindowCallback>> configureCapture(std::function<Window()> getter)
{
    auto engine = std::make_shared<ScreenCaptureManager>();
    engine->data->windowGetter = std::move(getter);
    return std::make_shared<Configuration<WindowCallback, Window>>(engine);
}

} // namespace LegacyCapture
