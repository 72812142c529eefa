#pragma once

#include <QString>

#include <cstdio>

// What the terminal is told when the studio cannot start: one line on stderr, what is
// wrong and what to do, before the process ends.
namespace StartChecks {

// Empty when a window can be shown somewhere Qt will look: the platform named by
// -platform or QT_QPA_PLATFORM, else X11 (and Wayland on a Wayland session). Else the
// line to print. Checked before anything starts, so such a start leaves no log, lock
// or crash dump behind.
QString displayProblem(int argc, char **argv);

// Writes "ZyOrvenna: <line>" and a line feed to stderr.
inline void tell(const QString &line)
{
    std::fprintf(stderr, "ZyOrvenna: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace StartChecks
