#pragma once

#include <QJsonDocument>
#include <QString>

#include <functional>

// Reads a reply body as a JSON document. A large body is read on a worker of Qt's
// thread pool, so that one reply costs the window no more than a frame; done runs
// exactly once on the calling thread (at once for a small body, from the event
// loop for a large one).
namespace JsonReply {

constexpr int kInlineChars = 64 * 1024;

void parse(const QString &body, std::function<void(const QJsonDocument &doc)> done);

} // namespace JsonReply
