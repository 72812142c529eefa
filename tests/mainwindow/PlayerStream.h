#pragma once

#include <QProcess>
#include <QString>

// An ffmpeg publisher on the test's RTMP server: a moving test pattern and a tone.
class PlayerStream
{
public:
    PlayerStream(const QString &name, int width = 640, int height = 360);
    ~PlayerStream();
    // true once the server records the stream, i.e. players can pull it
    bool start();
    void kill();
    QString url() const { return m_url; }

private:
    QString m_name;
    QString m_url;
    int m_width, m_height;
    QProcess m_process;
};

// The PlayerLog channel's file of this test, and its lines that contain text.
QString playerLogPath();
QStringList playerLogLines(const QString &text);
