#pragma once

#include "sources/camera/CaptureLoop.h"
#include "sources/camera/VideoNode.h"
#include "sources/camera/WinCamera.h"

#include <memory>

// The fall-back back-end, made only when the first one failed: V4L2 read() I/O at the
// first preferred format (NV12, MJPG, YUY2, RGB24, RGB32) offered at exactly the
// requested size, nearest to 30 fps.
class DSCamera : public WinCamera
{
public:
    DSCamera(const QString &name, int width, int height);
    ~DSCamera() override;

    // 0 streaming; 0x80070057 no such device; 0x80004005 no such size; 0xC00D3704 in use
    int start() override;
    void stop() override;
    double fps() override { return m_fps; }

private:
    int bindFilter(VideoNode::Info *out);
    int applyResolution(const VideoNode::Info &info);
    void teardown();

    std::unique_ptr<VideoNode> m_node;
    CaptureLoop m_loop;
    bool m_graphBuilt = false;
    double m_fps = 30.0;
    int m_formatCode = -1;
};
