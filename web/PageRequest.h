#pragma once

#include <QJsonObject>
#include <QString>

class HttpClient;

// What a page may ask of the program's HTTP client (common_HN_sendRequest and
// login_HN_sendRequest): headers of its own, to hosts it may reach.

// Why the page's headers cannot be sent, or the empty text when they can: a name that
// is no HTTP token, a value holding CR, LF or NUL, or a header that the client itself
// owns (Host, Cookie, lengths and framing, the connection's, the program's identity).
// Members with an empty name or value are left out, as they always were.
QString pageHeaderProblem(const QJsonObject &headers);

// Every hop of the request must go to a configured service host or resolve to public
// addresses only: a page must not reach the streamer's own machine or network.
void keepPageRequestPublic(HttpClient &client);

// The reply to a page request that is not sent (or that went where it may not).
QJsonObject refusedPageRequest(const QString &errmsg);
