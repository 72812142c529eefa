#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QReadWriteLock>
#include <QString>

// One frame buffer of a camera: NV12 (Y, interleaved UV), RGBA, or I420 (scratch).
struct CameraBuffer
{
    enum Format : int { NV12 = 0, RGBA = 1, I420 = 2 };
    explicit CameraBuffer(int format_) : format(format_) {}

    void resize(int width, int height);
    void clear();
    void free();

    int width = 0;
    int height = 0;
    int format = NV12;
    QByteArray plane0;
    QByteArray plane1;
};

// The camera back-end base: a back-end opens one device and hands every raw sample to
// onFrame on its capture thread; the base converts it into NV12 (for the beauty filter)
// and RGBA (for the texture upload) under the buffer lock and watches the frame rate.
// One object serves every source that shows the device.
class WinCamera
{
public:
    // Sample formats a back-end passes with every sample
    enum SampleFormat : int {
        SampleNV12 = 0,
        SampleMJPG = 1,
        SampleYUY2 = 2,
        SampleRGB24 = 3,
        SampleRGB32 = 4,
        SampleUYVY = 5
    };

    WinCamera(const QString &name, int width, int height);
    virtual ~WinCamera();
    WinCamera(const WinCamera &) = delete;
    WinCamera &operator=(const WinCamera &) = delete;

    // 0 when streaming, else an HRESULT-style error
    virtual int start() = 0;
    virtual void stop() = 0;
    virtual double fps() = 0;

    QString name() const { return m_name; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    // Readers hold the lock for reading across the whole use of the buffers
    QReadWriteLock &bufferLock() { return m_lock; }
    const CameraBuffer &nv12() const { return m_nv12; }
    const CameraBuffer &rgba() const { return m_rgba; }
    int frameCounter() const { return m_frameCounter; }

    // Capture thread, once per sample
    void onFrame(int format, const unsigned char *data, int length);
    void updateQuality();

protected:
    void resizeBuffers(int width, int height);
    void releaseBuffers();
    // RGB samples from Windows-style devices come bottom-up; V4L2 ones top-down
    void setRgbBottomUp(bool bottomUp) { m_rgbBottomUp = bottomUp; }
    // The device's row length in bytes (drivers pad rows); 0: rows packed. Set before
    // the samples flow.
    void setSampleStride(int bytesPerLine) { m_sampleStride = bytesPerLine; }

    QString m_name;
    int m_width = 0;
    int m_height = 0;

private:
    bool convertToNv12(int format, const unsigned char *data, int length);

    int m_frameCounter = 0;
    CameraBuffer m_rgba{CameraBuffer::RGBA};
    CameraBuffer m_nv12{CameraBuffer::NV12};
    CameraBuffer *m_scratch = nullptr;
    int m_framesInWindow = 0;
    int m_windowCount = 0;
    QElapsedTimer m_qualityTimer;
    QReadWriteLock m_lock;
    bool m_rgbBottomUp = true;
    int m_sampleStride = 0;
};
