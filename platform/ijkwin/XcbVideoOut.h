#pragma once

#include <cstdint>
#include <vector>

struct AVFrame;
struct SwsContext;
struct xcb_connection_t;

// Draws decoded frames into an X11 window, scaled to fit (or to fill) with black
// borders, through MIT-SHM images; plain PutImage bands when the server lacks them.
// Used on the decoder's video thread only.
class XcbVideoOut
{
public:
    XcbVideoOut() = default;
    ~XcbVideoOut();
    XcbVideoOut(const XcbVideoOut &) = delete;
    XcbVideoOut &operator=(const XcbVideoOut &) = delete;

    // false: the window is gone or cannot take 32-bit pixels
    bool show(uint32_t window, int scaleMode, const AVFrame *frame);

private:
    bool connect(uint32_t window);
    void disconnect();
    bool ensureBuffer(int width, int height);
    void releaseBuffer();
    bool put();

    xcb_connection_t *m_conn = nullptr;
    uint32_t m_window = 0;
    uint32_t m_gc = 0;
    bool m_hasShm = false;
    bool m_badDepthLogged = false;
    // the image buffer: shared memory when m_shmSeg, else m_plain
    uint32_t m_shmSeg = 0;
    int m_shmId = -1;
    uint8_t *m_pixels = nullptr;
    std::vector<uint8_t> m_plain;
    int m_width = 0;
    int m_height = 0;
    int m_depth = 24;
    int m_lastX = -1, m_lastY = -1, m_lastW = -1, m_lastH = -1;
    SwsContext *m_sws = nullptr;
};
