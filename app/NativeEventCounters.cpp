/*
 * Counts device changes and automatic resumes separately, from 1, and passes each new count to its
 * callback, which may be empty.
 */
#include "app/NativeEventCounters.h"

#include "app/NativeEventFilter.h"

NativeEventCounters::NativeEventCounters(Sink onDevice, Sink onResume, QObject *parent)
    : QObject(parent), m_onDevice(std::move(onDevice)), m_onResume(std::move(onResume))
{
}

void NativeEventCounters::watch(NativeEventFilter *filter)
{
    connect(filter, &NativeEventFilter::deviceChanged, this, &NativeEventCounters::onDeviceChanged);
    connect(filter, &NativeEventFilter::apmResumeAutomatic, this, &NativeEventCounters::onApmResumed);
}

void NativeEventCounters::onDeviceChanged()
{
    // Events that arrive during exit are dropped before counting, so the numbers a sink receives
    // have no gaps.
    if (m_exiting)
        return;
    ++m_deviceCount;
    if (m_onDevice)
        m_onDevice(m_deviceCount);
}

void NativeEventCounters::onApmResumed()
{
    if (m_exiting)
        return;
    ++m_resumeCount;
    if (m_onResume)
        m_onResume(m_resumeCount);
}
