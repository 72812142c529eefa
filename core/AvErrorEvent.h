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

    int level = 0;          // 1: the push cannot go on; 2: a notice
    int code = 0;
    char *message = nullptr; // UTF-8, heap copy, or null
};

Q_DECLARE_METATYPE(AvErrorEvent)
