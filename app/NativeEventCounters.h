#pragma once

#include <QObject>

#include <functional>

class NativeEventFilter;

// The application's side of the device and power events: each kind is numbered from 1
// for the life of the process and handed on (to the renderer), unless the
// application is already exiting.
class NativeEventCounters : public QObject
{
    Q_OBJECT
public:
    using Sink = std::function<void(int sequence)>;
    NativeEventCounters(Sink onDevice, Sink onResume, QObject *parent = nullptr);

    // Connects the filter's two signals (the counters are the context).
    void watch(NativeEventFilter *filter);
    void setExiting(bool exiting) { m_exiting = exiting; }

    void onDeviceChanged();
    void onApmResumed();

    int deviceCount() const { return m_deviceCount; }
    int resumeCount() const { return m_resumeCount; }

private:
    Sink m_onDevice;
    Sink m_onResume;
    int m_deviceCount = 0;
    int m_resumeCount = 0;
    bool m_exiting = false;
};
