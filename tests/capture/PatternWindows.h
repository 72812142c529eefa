#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>

// Drives one patternwin process: windows with a painted, rising frame counter.
class PatternWindows
{
public:
    PatternWindows();
    // Another program (a copy of patternwin under its own name) with its arguments
    PatternWindows(const QString &program, const QStringList &arguments);
    ~PatternWindows();
    bool isRunning() const { return m_ready; }
    // Sends one command; returns the window handle it answered with, or 0
    uintptr_t command(const QString &line);
    uintptr_t open(const QString &id, int w, int h, const QString &title, const QString &type = QStringLiteral("normal"),
                   const QString &cls = QStringLiteral("PatternClass"));

    // Ends the program; its windows go with its connection
    void quit();
    static QString patternwinPath();

private:
    void start(const QString &program, const QStringList &arguments);
    QProcess m_process;
    bool m_ready = false;
};

// The counter patternwin painted into a BGRA picture: 16 stripes across the top half
int decodeCounter(const unsigned char *bgra, int width, int height, int stride);
