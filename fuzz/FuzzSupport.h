#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

class QTcpServer;
class QTcpSocket;

// What every fuzz target shares: a process of its own folders (XDG, temporary), the
// application object, logs kept quiet, and the input taken apart piece by piece.
namespace fuzz {

enum class App { Core, Gui, Widgets };

// Once, from LLVMFuzzerInitialize: private folders under a fresh temporary folder,
// the application object (offscreen unless a display is given), Qt's messages
// dropped (a fatal one still aborts).
void init(int *argc, char ***argv, App app);

// The private temporary folder of this process.
QString scratch();

bool writeFile(const QString &path, const QByteArray &data);

// Reads an input front to back; past its end every read gives 0 or empty.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte();
    int number(int min, int max); // two bytes, spread over [min, max]
    // Up to the next 0 byte (the separator of the pieces of an input), or the rest.
    QByteArray piece();
    QByteArray rest();
    bool atEnd() const { return m_pos >= m_size; }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Runs the event loop until done() or the limit; false when the limit came first.
bool runUntil(const std::function<bool()> &done, int limitMs);

// An HTTP server on 127.0.0.1 of this process: every request gets 200 with the body
// set for its path (the longest matching prefix), "{}" when none is set.
class ReplyServer : public QObject
{
public:
    ReplyServer();
    QString base() const; // "http://127.0.0.1:<port>"
    void clear();
    void setReply(const QString &pathPrefix, const QByteArray &body);
    int answered() const { return m_answered; }

private:
    void onConnection();
    void onData(QTcpSocket *socket);

    QTcpServer *m_server = nullptr;
    QMap<QString, QByteArray> m_replies;
    QMap<QTcpSocket *, QByteArray> m_buffers;
    int m_answered = 0;
};

// Points every service address of the developer settings at base.
void pointServicesAt(const QString &base);

} // namespace fuzz
