#pragma once

#include <cstdint>
#include <memory>

// One captured picture, 32-bit BGRX rows (the fourth byte is padding), left where the
// capture grabbed it. The capture never writes into memory a frame still holds: the
// pixels stay as they were for as long as anyone keeps the frame, and its last holder
// gives the memory back to the capture.
struct CaptureFrame
{
    const uint8_t *data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};
using CaptureFramePtr = std::shared_ptr<const CaptureFrame>;
