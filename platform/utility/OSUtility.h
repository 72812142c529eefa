#pragma once

#include <QString>
#include <QtGlobal>

// Single-instance lock and the machine's identity texts.
class OSUtility
{
public:
    // A non-zero handle while this process holds the name; 0 when another process
    // holds it (or the lock file cannot be made)
    static quint64 createSingleInstance(const QString &name);
    static void destroySingleInstance(quint64 handle);

    static QString machineName();           // device model, e.g. "ThinkPad X1 Carbon"
    static QString machineCode(QString *serial); // stable id; *serial = baseboard serial
    static QString computerName();          // host name
    static QString baseboardSerialNumber(); // empty when the machine reports none
    static int localHostIp();               // first non-loopback IPv4, host byte order; 0 if none
};
