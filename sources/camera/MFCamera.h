#pragma once

#include "sources/camera/CaptureLoop.h"
#include "sources/camera/VideoNode.h"
#include "sources/camera/WinCamera.h"

#include <memory>

// The first-choice back-end: V4L2 streaming I/O (mmap buffers) at the device's own
// format of exactly the requested size whose rate is nearest to 30 fps.
class MFCamera : public WinCamera
{
public:
    MFCamera(const QString &name, int width, int height);
    ~MFCamera() override;

    // 0 streaming; 1 no device of that name; 0xC00D3704 in use; else an error
    int start() override;
    void stop() override;
    double fps() override { return m_fps; }

private:
    int probeInUse(const VideoNode::Info &info);
    int applyResolution(const VideoNode::Info &info);
    void close();

    std::unique_ptr<VideoNode> m_node;
    CaptureLoop m_loop;
    bool m_open = false;
    bool m_reading = false;
    double m_fps = 0.0;
    int m_formatCode = -1;
};
