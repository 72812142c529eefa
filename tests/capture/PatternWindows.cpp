/*
 * Runs a helper program as a child process and talks to it in text lines over its standard input
 * and output. Both constructors go through start(), which waits for the line "ready" before
 * commands make sense. After that command() writes one line and blocks for one reply, and open()
 * is built on it. The destructor calls quit(), so the child ends with the object. decodeCounter()
 * stands apart and reads a number back out of captured pixels.
 */
#include "PatternWindows.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>

QString PatternWindows::patternwinPath()
{
    return QProcessEnvironment::systemEnvironment().value(QStringLiteral("QUILLON_BINARY_DIR"))
           + QStringLiteral("/bin/patternwin");
}

PatternWindows::PatternWindows()
{
    start(patternwinPath(), {});
}

PatternWindows::PatternWindows(const QString &program, const QStringList &arguments)
{
    start(program, arguments);
}

void PatternWindows::start(const QString &program, const QStringList &arguments)
{
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (m_process.waitForStarted(10000) && m_process.waitForReadyRead(10000))
        m_ready = m_process.readLine().trimmed() == "ready";
}

PatternWindows::~PatternWindows()
{
    quit();
}

void PatternWindows::quit()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
}

uintptr_t PatternWindows::command(const QString &line)
{
    // A reply must have at least three words, "ok" first and the handle third in hex: a third word
    // of 1f gives 31. A timeout, an error or a short line gives 0.
    m_process.write(line.toUtf8() + '\n');
    QElapsedTimer t;
    t.start();
    while (!m_process.canReadLine() && t.elapsed() < 10000)
        m_process.waitForReadyRead(100);
    const QList<QByteArray> parts = m_process.readLine().trimmed().split(' ');
    if (parts.size() < 3 || parts.at(0) != "ok")
        return 0;
    return uintptr_t(parts.at(2).toULongLong(nullptr, 16));
}

uintptr_t PatternWindows::open(const QString &id, int w, int h, const QString &title, const QString &type,
                               const QString &cls)
{
    // Type, class and title are filled in by one call, so marker-like text in one is not replaced
    // by the next.
    return command(QStringLiteral("open %1 %2 %3 %4 %5 0 %6").arg(id).arg(w).arg(h).arg(type, cls, title));
}

int decodeCounter(const unsigned char *bgra, int width, int height, int stride)
{
    if (!bgra || width < 16 || height < 4)
        return -1;
    // Samples the green byte at each stripe's centre, highest bit first. At 1280x720 a stripe is
    // 80 wide, so x is 40, 120 and so on, at row 180; only the last two stripes bright gives 3.
    const int stripe = width / 16;
    const int y = height / 4;
    int value = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const unsigned char *p = bgra + size_t(y) * size_t(stride) + size_t(bit * stripe + stripe / 2) * 4;
        value = (value << 1) | (p[1] > 128 ? 1 : 0);
    }
    return value;
}
