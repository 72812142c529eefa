#pragma once

#include <QString>

// The texts that name the operating system: request headers, report fields and the
// about box all take them from here, so they agree.
class OsInfo
{
public:
    // "Linux": the system's name, as request headers carry it
    static QString osName();
    // "Linux 6.1.0": the name with the kernel's major, minor and micro version
    static QString versionTriple();
    // "Linux 6.1": the name with the kernel's major and minor version
    static QString versionPair();
    // "平台：Linux": the platform line of the about box
    static QString osText();

    // The kernel's version numbers; 0 where the release text has none
    static void kernelVersion(int *major, int *minor, int *micro);
};
