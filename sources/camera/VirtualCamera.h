#pragma once

#include "sources/camera/VideoNode.h"

#include <QByteArray>
#include <QJsonObject>

// The virtual camera: devices described by the JSON file that QUILLON_VCAM names, read
// again on every enumeration so a test can unplug and replug a device by rewriting it.
//
// {"devices": [{
//     "name": "Cam",                  names may repeat
//     "formats": ["NV12", "YUYV", "UYVY", "MJPG", "RGB24", "BGRA"],
//     "sizes": [[1280, 720], [640, 480]],
//     "rates": [30, 15],              formats x sizes x rates
//     "modes": [{"format": "NV12", "size": [640, 480], "fps": 29.95}],  extra entries
//     "present": true,                false: unplugged (a running stream ends with ENODEV)
//     "busy": false,                  open fails with EBUSY (held by another program)
//     "openError": "",                "EACCES": open fails (a node the user may not open)
//     "rowPadding": 0,                bytes after every row (and plane row) of a sample,
//                                     as drivers pad rows: bytesPerLine reports them
//     "startError": "",               "EIO", "EBUSY", "EACCES": starting the stream fails
//     "failFirstBackend": false,      no streaming I/O: only read() works
//     "corruptMjpegEvery": 0,         every Nth MJPG sample is cut short
//     "stallAfterFrames": 0,          no samples after that many
//     "firstFrameAfterMs": 0          the first sample comes that long after each start
// }]}
//
// Every picture carries its frame number (from 0 at each start) in 16 cells across the
// top eighth, most significant bit left, white for 1; below it smooth colour ramps.
namespace VirtualCamera {

bool enabled();
QVector<VideoNode::Info> list();
std::unique_ptr<VideoNode> open(const VideoNode::Info &info, int *error);

// One sample exactly as the device delivers it, rows padded by rowPadding bytes
QByteArray renderSample(uint32_t fourcc, int width, int height, int frameNumber, int rowPadding = 0);
// The bytes of one row of that format with the padding
int bytesPerLine(uint32_t fourcc, int width, int rowPadding);
// The frame number read back from RGBA rows (stride in bytes), -1 when unreadable
int decodeFrameNumber(const uint8_t *rgba, int width, int height, int stride);

} // namespace VirtualCamera
