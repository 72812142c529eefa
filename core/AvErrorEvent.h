#pragma once

#include <QEvent>
#include <QMetaType>

// A notification of the streaming core for the user: posted from any core thread,
// delivered on the GUI thread by NotifyBridge. Owns its own copy of the text.
class AvErrorEvent : public QEvent
{
public:
    static constexpr int kType = 1001;

    AvErrorEvent();
    AvErrorEvent(int level, int code, const char *message);
    AvErrorEvent(const AvErrorEvent &other);
    AvErrorEvent &operator=(const AvErrorEvent &other);
    ~AvErrorEvent() override;

    // Why a push could not start (the start failure, level 1 code 6); Unknown otherwise.
    enum Reason {
        Unknown = 0,
        ConnectionRefused = 1, // nothing takes connections at the address
        UnknownHost = 2,       // the host name does not resolve
        TimedOut = 3,          // no answer in time
        UntrustedCertificate = 4, // the server's certificate is not trusted or not its name's
        PublishRefused = 5,    // the server answered and refused the stream
    };

    int level = 0;          // 1: the push cannot go on; 2: a notice
    int code = 0;
    char *message = nullptr; // UTF-8, heap copy, or null
    int reason = Unknown;
};

Q_DECLARE_METATYPE(AvErrorEvent)
