#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class HttpClient;

namespace updater {

class JsonUpdater;

// One manifest check for an updater; deleted (deferred) after done.
class Checker : public QObject
{
    Q_OBJECT
public:
    explicit Checker(JsonUpdater *updater);
    ~Checker() override;

    void check();

    static const int kTimeoutMs; // a manifest request's own time-out

    // true when remote ranks above local; an empty or unreadable remote never does
    static bool compare(const QString &local, const QString &remote);

signals:
    void done();

private:
    void decide(const QByteArray &body);

    QPointer<JsonUpdater> updater;
    HttpClient *client = nullptr; // while the request runs
};

} // namespace updater
