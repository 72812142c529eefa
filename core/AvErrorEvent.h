#pragma once

#include <QEvent>
#include <QMetaType>

// How grave a notice of the streaming core is.
enum class NoticeLevel : int {
    None = 0,
    Fatal = 1,  // the push cannot go on: the show is closed
    Notice = 2, // the push goes on; the streamer is told, or asked whether to close
};

// What a notice of the streaming core says; each code comes at one level only.
enum class NoticeCode : int {
    None = 0,
    Passing = 1,      // Notice: a fault said in passing (a toast), e.g. a reconnect under way
    Reconnecting = 2, // Notice: still reconnecting after 30 s; asks whether to close
    NetworkLost = 3,  // Fatal: no connection for 150 s; the streamer confirms the close
    EncodeFault = 4,  // Notice: the video encoder keeps failing; asks whether to close
    Bitrate = 5,      // Notice: the push's new bitrate, the text is its kbps
    StartFailed = 6,  // Fatal: the push could not start; the event's reason says why
};

// A notification of the streaming core for the user: posted from any core thread,
// delivered on the GUI thread by NotifyBridge. Owns its own copy of the text.
class AvErrorEvent : public QEvent
{
public:
    static constexpr int kType = 1001;

    AvErrorEvent();
    AvErrorEvent(NoticeLevel level, NoticeCode code, const char *message);
    AvErrorEvent(const AvErrorEvent &other);
    AvErrorEvent &operator=(const AvErrorEvent &other);
    ~AvErrorEvent() override;

    // Why a push could not start (NoticeCode::StartFailed); Unknown otherwise.
    enum Reason {
        Unknown = 0,
        ConnectionRefused = 1, // nothing takes connections at the address
        UnknownHost = 2,       // the host name does not resolve
        TimedOut = 3,          // no answer in time
        UntrustedCertificate = 4, // the server's certificate is not trusted or not its name's
        PublishRefused = 5,    // the server answered and refused the stream
    };

    NoticeLevel level = NoticeLevel::None;
    NoticeCode code = NoticeCode::None;
    char *message = nullptr; // UTF-8, heap copy, or null
    int reason = Unknown;
};

Q_DECLARE_METATYPE(AvErrorEvent)
