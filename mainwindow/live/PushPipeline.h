#pragma once

#include <QObject>
#include <QString>

#include <memory>

struct video_output;
namespace Graphics { class RenderThread; }

// The normal mode's push: the render thread's pictures pass the frame gate into the
// core's video output and the FLV push, with the encoder settings of the settings
// store, and the bitrate the core reports is judged against the configured one.
class PushPipeline : public QObject
{
    Q_OBJECT
public:
    explicit PushPipeline(QObject *parent = nullptr);
    ~PushPipeline() override;

    // The core opens whatever it is handed; only the stream protocols it is meant for
    // are handed over.
    static bool isPushAddress(const QString &address);

    // Starts the push to the live room's push address; false when it cannot run (an
    // address refused, no output): the caller closes the show again.
    bool start(Graphics::RenderThread *render);
    // Stops the push. The frame callback is taken back from the renderer when one is
    // given (none once the program is on its way out).
    void stop(Graphics::RenderThread *render);
    bool isRunning() const { return m_push || m_video; }
    bool hasPush() const { return m_push != nullptr; }
    // The renewed push address for the running push.
    void changeUrl(const QString &url);
    int configuredBitrate() const { return m_configuredBitrate; }
    // The bitrate the core reports; qualityChanged tells when it crosses the configured one.
    void reportBitrate(int kbps);

signals:
    void qualityChanged(bool degraded);

private:
    // What the render thread's frame copy reads, under the lock the push stop takes.
    struct FrameGate;
    static void onRenderFrame(FrameGate &gate, void *data, int width, int height, quint64 timestamp);
    void fillSettings(void *handle, int width, int height);

    std::shared_ptr<FrameGate> m_gate;
    void *m_push = nullptr;
    video_output *m_video = nullptr;
    int m_configuredBitrate = 0;
    bool m_degraded = false;
    int m_gpuVendor = 4; // GpuVendorNone: not asked yet
};
