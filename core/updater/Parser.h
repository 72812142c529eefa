#pragma once

#include <QByteArray>
#include <QString>

namespace updater {

// Reads one update manifest and answers its values by key.
class Parser
{
public:
    virtual ~Parser() = default;
    virtual void parse(const QByteArray &data) = 0;
    virtual QString value(const QString &key) = 0;

    bool failed = false; // the last parse failed
};

} // namespace updater
