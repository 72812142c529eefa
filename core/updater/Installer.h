#pragma once

#include <QObject>
#include <QString>

namespace updater {

// Reports how starting the downloaded installer went; the updater emits for it.
class Installer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void error(const QString &message);
    void finished();
};

} // namespace updater
