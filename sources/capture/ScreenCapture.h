#pragma once

#include "sources/capture/LegacyCapture.h"
#include "sources/wgc/CaptureFrame.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

// The legacy capture engine: one thread per capture that runs a frame processor over a
// monitor (shared-memory reads of the root window, plain image reads as fallback) or a
// window (plain image reads), restarting its run after desktop transitions.
namespace LegacyCapture {

struct Image
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int rowStride = 0;
    bool contiguous = false;
    const unsigned char *data = nullptr;
    // the same pixels, kept unchanged for as long as it is held
    CaptureFramePtr frame;
    // when the read of these pixels was asked for (monotonic clock, ns)
    int64_t capturedNs = 0;
};

class Timer
{
public:
    explicit Timer(std::chrono::microseconds duration);
    void start();
    void wait();
    int64_t duration() const { return m_duration; }

private:
    int64_t m_duration;   // us
    int64_t m_deadline;   // ns of the steady clock
};

struct Thread_Data
{
    std::shared_ptr<Timer> monitorTimer;
    std::function<void(const Image &, const Monitor &)> monitorCallback;
    std::function<Monitor()> monitorGetter;
    std::shared_ptr<Timer> windowTimer;
    std::function<void(const Image &, const Window &)> windowCallback;
    std::function<Window()> windowGetter;
    std::atomic_bool unexpectedError{false};
    std::atomic_bool expectedError{false};
    std::atomic_bool terminate{false};
    // the window was destroyed, or its handle now names another window: the engine
    // ends and never captures that handle again
    std::atomic_bool targetClosed{false};
};

enum ProcessorResult : int { Success = 0, ExpectedError = 1, UnexpectedError = 2 };

class SPECTREL_EXPORT IScreenCaptureManager
{
public:
    virtual ~IScreenCaptureManager() = default;
    virtual void setFrameInterval(const std::shared_ptr<Timer> &timer) = 0;
    virtual bool isTargetClosed() const = 0;
    void setFrameInterval(int milliseconds);
};

class ScreenCaptureManager : public IScreenCaptureManager
{
public:
    ScreenCaptureManager();
    ~ScreenCaptureManager() override;
    using IScreenCaptureManager::setFrameInterval;
    void setFrameInterval(const std::shared_ptr<Timer> &timer) override;
    bool isTargetClosed() const override { return data->targetClosed.load(); }
    void start();

    std::shared_ptr<Thread_Data> data;

private:
    std::thread m_thread;
    // shared with the thread, which may outlive a destructor run on itself
    std::shared_ptr<std::atomic_bool> m_stopRequested = std::make_shared<std::atomic_bool>(false);
};

template <class Callback>
class ICaptureConfiguration
{
public:
    virtual ~ICaptureConfiguration() = default;
    virtual std::shared_ptr<ICaptureConfiguration<Callback>> withFrameCallback(const Callback &callback) = 0;
    virtual std::shared_ptr<IScreenCaptureManager> start() = 0;
};

using MonitorCallback = std::function<void(const Image &, const Monitor &)>;
using WindowCallback = std::function<void(const Image &, const Window &)>;

SPECTREL_EXPORT std::shared_ptr<ICaptureConfiguration<MonitorCallback>> configureCapture(std::function<Monitor()> getter);
SPECTREL_EXPORT std::shared_ptr<ICaptureConfiguration<WindowCallback>> configureCapture(std::function<Window()> getter);

} // namespace LegacyCapture
