#include "account/JsonReply.h"

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

namespace JsonReply {

void parse(const QString &body, std::function<void(const QJsonDocument &doc)> done)
{
    if (body.size() <= kInlineChars) {
        done(QJsonDocument::fromJson(body.toUtf8()));
        return;
    }
    // Lives on the calling thread until the document is back; only the delivery
    // deletes it, so the worker never posts to an object that is gone.
    auto *relay = new QObject;
    QThreadPool::globalInstance()->start([relay, body, done = std::move(done)]() mutable {
        QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
        QMetaObject::invokeMethod(
            relay,
            [relay, doc = std::move(doc), done = std::move(done)]() mutable {
                relay->deleteLater();
                done(doc);
                // Freeing a large document costs about as much as reading it: that
                // too happens on a worker (what done kept of it are copies).
                QThreadPool::globalInstance()->start([last = std::move(doc)]() mutable { last = QJsonDocument(); });
            },
            Qt::QueuedConnection);
    });
}

} // namespace JsonReply
