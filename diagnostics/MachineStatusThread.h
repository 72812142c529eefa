#pragma once

#include <QString>
#include <QThread>

// One blocking sample (about 200 ms) of the machine's load as a single log line:
// processor, memory, uptime and, per graphics adapter, engine and memory use.
// Safe on any thread; never call it on the GUI thread.
QString machineStatusLine();
// The same with the sysfs and procfs roots given, so that tests can lay out
// adapters of their own.
QString machineStatusLine(const QString &sysRoot, const QString &procRoot);

// Takes one machine-status sample on a thread of its own; the line is read after
// finished has been delivered. The destructor waits for the sample to end.
class MachineStatusThread : public QThread
{
public:
    using QThread::QThread;
    ~MachineStatusThread() override;

    QString statusLine() const { return m_statusLine; }

protected:
    void run() override;

private:
    QString m_statusLine;
};
