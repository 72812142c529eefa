#pragma once

#include <QMetaType>
#include <QString>
#include <QVector>

struct CameraResolution
{
    int width = 0;
    int height = 0;
    double fps = 0.0;
};

// A present video capture device with the frame sizes it can deliver, largest width first
struct CameraDevice
{
    QString name;
    QString reserved; // stays empty
    QVector<CameraResolution> resolutions;
};

Q_DECLARE_METATYPE(CameraDevice)

// HRESULT-style results that the camera settings tell apart
namespace CameraError {
constexpr int InUse = int(0xC00D3704);       // another program holds the device
constexpr int InvalidArg = int(0x80070057);  // no device of that name
constexpr int Fail = int(0x80004005);        // no such size, or a generic failure
constexpr int AccessDenied = int(0x80070005);
constexpr int NotFound = int(0xC00D36D5);
// The result of a device errno
int fromErrno(int err);
} // namespace CameraError
