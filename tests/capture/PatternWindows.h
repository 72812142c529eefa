#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <cstdint>

// Drives one patternwin process: windows with a painted, rising frame counter.
class PatternWindows
{
public:
    PatternWindows();
    ~PatternWindows();
    bool isRunning() const { return m_ready; }
    // Sends one command; returns the window handle it answered with, or 0
    uintptr_t command(const QString &line);
    uintptr_t open(const QString &id, int w, int h, const QString &title, const QString &type = QStringLiteral("normal"),
                   const QString &cls = QStringLiteral("PatternClass"));

private:
    QProcess m_process;
    bool m_ready = false;
};

// The counter patternwin painted into a BGRA picture: 16 stripes across the top half
int decodeCounter(const unsigned char *bgra, int width, int height, int stride);
