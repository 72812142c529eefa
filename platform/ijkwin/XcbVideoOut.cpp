/*
 * Scales each frame into a window-sized pixel buffer and sends the whole buffer to the X server.
 * show() is the way in: it connects when the window changes, asks for the window's size, fits the
 * buffer to it, converts the picture and calls put(). The buffer is shared memory if the server
 * accepts it, else ordinary memory sent in bands. Buffer and graphics context belong to one
 * connection, so they are released before it closes, and a later show() builds them anew.
 */
#include "platform/ijkwin/XcbVideoOut.h"

#include "platform/ijkwin/IjkFfplayDecoder.h"
#include "platform/ijkwin/IjkLog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

XcbVideoOut::~XcbVideoOut()
{
    disconnect();
    sws_freeContext(m_sws);
}

bool XcbVideoOut::connect(uint32_t window)
{
    disconnect();
    m_conn = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, so the error has to be asked for and the
    // object still released.
    if (xcb_connection_has_error(m_conn)) {
        ijk_log(IJK_LOG_ERROR, "[ijkwin][video] cannot reach the X server");
        xcb_disconnect(m_conn);
        m_conn = nullptr;
        return false;
    }
    xcb_shm_query_version_reply_t *shm =
        xcb_shm_query_version_reply(m_conn, xcb_shm_query_version(m_conn), nullptr);
    m_hasShm = shm != nullptr;
    free(shm);
    m_window = window;
    m_gc = xcb_generate_id(m_conn);
    // The values follow the order of the mask bits: foreground 0, then no graphics-exposure
    // events, which nothing here would read.
    const uint32_t values[] = {0, 0};
    xcb_create_gc(m_conn, m_gc, window, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
    ijk_log(IJK_LOG_INFO, "[ijkwin][video] window attached shm=%d", int(m_hasShm));
    return true;
}

void XcbVideoOut::disconnect()
{
    if (!m_conn)
        return;
    // Must come before xcb_disconnect, since detaching the segment is a request on this
    // connection.
    releaseBuffer();
    xcb_free_gc(m_conn, m_gc);
    xcb_disconnect(m_conn);
    m_conn = nullptr;
    m_window = 0;
}

void XcbVideoOut::releaseBuffer()
{
    if (m_shmSeg) {
        xcb_shm_detach(m_conn, m_shmSeg);
        xcb_flush(m_conn);
        m_shmSeg = 0;
    }
    // m_shmId is 0 or more only while the segment is mapped here, so m_pixels is then the address
    // to unmap. It has to be used before it is cleared below.
    if (m_shmId >= 0) {
        shmdt(m_pixels);
        m_shmId = -1;
    }
    m_pixels = nullptr;
    m_plain.clear();
    m_width = m_height = 0;
}

bool XcbVideoOut::ensureBuffer(int width, int height)
{
    if (width == m_width && height == m_height && m_pixels)
        return true;
    releaseBuffer();
    const size_t bytes = size_t(width) * size_t(height) * 4;
    if (m_hasShm) {
        m_shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (m_shmId >= 0) {
            void *mem = shmat(m_shmId, nullptr, 0);
            // marked for removal at once: the segment goes when both sides detach,
            // also when this process dies
            shmctl(m_shmId, IPC_RMID, nullptr);
            if (mem == reinterpret_cast<void *>(-1)) {
                m_shmId = -1;
            } else {
                m_pixels = static_cast<uint8_t *>(mem);
                m_shmSeg = xcb_generate_id(m_conn);
                // The checked form waits for the server's answer, so a refusal, as from a server
                // on another machine, is known before any drawing. Clearing m_hasShm then spares
                // later resizes the same attempt until the next connect().
                xcb_void_cookie_t c = xcb_shm_attach_checked(m_conn, m_shmSeg, m_shmId, 0);
                if (xcb_generic_error_t *e = xcb_request_check(m_conn, c)) {
                    free(e);
                    shmdt(m_pixels);
                    m_pixels = nullptr;
                    m_shmId = -1;
                    m_shmSeg = 0;
                    m_hasShm = false;
                    ijk_log(IJK_LOG_WARN, "[ijkwin][video] shm attach refused, plain images");
                }
            }
        }
    }
    if (!m_pixels) {
        m_plain.assign(bytes, 0);
        m_pixels = m_plain.data();
    } else {
        memset(m_pixels, 0, bytes);
    }
    m_width = width;
    m_height = height;
    // No real picture has a width of -1, so the next show() takes the picture as moved and clears
    // the borders.
    m_lastW = m_lastH = -1;
    return true;
}

bool XcbVideoOut::show(uint32_t window, int scaleMode, const AVFrame *frame)
{
    if (!window)
        return false;
    if (window != m_window || !m_conn) {
        if (!connect(window))
            return false;
    }
    // Asked for on each frame, so a resize is followed without reading window events. No reply
    // means the window cannot be used; the connection is dropped and the next call starts afresh.
    xcb_get_geometry_reply_t *geo =
        xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, window), nullptr);
    if (!geo) {
        disconnect();
        return false;
    }
    const int width = geo->width;
    const int height = geo->height;
    m_depth = geo->depth;
    free(geo);
    if (m_depth != 24 && m_depth != 32) {
        if (!m_badDepthLogged)
            ijk_log(IJK_LOG_ERROR, "[ijkwin][video] window depth=%d not drawable", m_depth);
        m_badDepthLogged = true;
        return false;
    }
    // Nothing can be drawn, but the window still exists, so this is not reported as a failure.
    if (width <= 0 || height <= 0 || frame->width <= 0 || frame->height <= 0)
        return true;
    if (!ensureBuffer(width, height))
        return false;

    int w = width, h = height;
    if (scaleMode == 1) {
        // fit: keep the frame's aspect (with its sample aspect) inside the window
        double aspect = double(frame->width) / frame->height;
        if (frame->sample_aspect_ratio.num > 0 && frame->sample_aspect_ratio.den > 0)
            aspect *= double(frame->sample_aspect_ratio.num) / frame->sample_aspect_ratio.den;
        // The tighter side decides. A 1920x1080 frame with square pixels in a 1280x1000 window:
        // 1.28 is below 1.78, so the width stays 1280, the height becomes 720 and y is 140.
        if (double(width) / height > aspect)
            w = std::max(1, int(height * aspect + 0.5));
        else
            h = std::max(1, int(width / aspect + 0.5));
    }
    // Rounds down to even sizes; a side of 1 becomes 0, which the next check skips.
    w &= ~1;
    h &= ~1;
    if (w <= 0 || h <= 0)
        return true;
    const int x = (width - w) / 2;
    const int y = (height - h) / 2;
    // A picture in the same place overwrites its old pixels fully, so the borders need clearing
    // only when it moves or changes size.
    if (x != m_lastX || y != m_lastY || w != m_lastW || h != m_lastH) {
        memset(m_pixels, 0, size_t(width) * height * 4); // borders black
        m_lastX = x, m_lastY = y, m_lastW = w, m_lastH = h;
    }
    // Returns the same context while sizes and format stay equal, else frees it and makes another,
    // so the old pointer must be replaced by the result.
    m_sws = sws_getCachedContext(m_sws, frame->width, frame->height,
                                 AVPixelFormat(frame->format), w, h, AV_PIX_FMT_BGR0,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_sws)
        return true;
    // Points at the picture's top left pixel, while the stride spans the whole window so each row
    // lands below the last. With x 0 and y 140 in a 1280 wide window the offset is 716800 bytes.
    uint8_t *dst[4] = {m_pixels + (size_t(y) * width + x) * 4, nullptr, nullptr, nullptr};
    int dstStride[4] = {width * 4, 0, 0, 0};
    sws_scale(m_sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    // At depth 32 the fourth byte can act as alpha, and a compositor would show zeros as
    // transparent. The borders need it too, hence the whole buffer.
    if (m_depth == 32) {
        for (size_t i = 3; i < size_t(width) * height * 4; i += 4)
            m_pixels[i] = 255;
    }
    return put();
}

bool XcbVideoOut::put()
{
    if (m_shmSeg) {
        xcb_shm_put_image(m_conn, m_window, m_gc, m_width, m_height, 0, 0, m_width, m_height,
                          0, 0, m_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, m_shmSeg, 0);
    } else {
        // The limit is counted in units of 4 bytes, and 64 bytes are kept back for the request
        // header. A limit of 65535 units leaves 262076 bytes: at 1280 pixels a row takes 5120, so
        // a band holds 51 rows and a height of 720 takes 15 bands, the last with 6 rows.
        const uint32_t maxBytes = xcb_get_maximum_request_length(m_conn) * 4 - 64;
        const int rowBytes = m_width * 4;
        const int rowsPerBand = std::max(1, int(maxBytes / rowBytes));
        for (int row = 0; row < m_height; row += rowsPerBand) {
            const int rows = std::min(rowsPerBand, m_height - row);
            xcb_put_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, m_gc, m_width, rows, 0,
                          row, 0, m_depth, uint32_t(rows) * rowBytes,
                          m_pixels + size_t(row) * rowBytes);
        }
    }
    // a round trip: the server has read the image before the buffer is written again
    xcb_get_input_focus_reply_t *sync =
        xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr);
    free(sync);
    // Put errors are not looked at one by one; only a broken connection makes the result false.
    return !xcb_connection_has_error(m_conn);
}
