#pragma once

#include <QByteArray>
#include <QString>

// Keeps short secrets (the external-stream push key) out of the settings files in
// clear text: AES-256-GCM under a random key that only the current user can read
// (a 0600 file in the owner-only Configs folder). The stored text is bound to the
// setting it belongs to, so a value copied under another key does not open.
class SecretProtector
{
public:
    // "v1:" + Base64(nonce | cipher text | tag); empty text on failure.
    static QString protect(const QString &plain, const QByteArray &context);
    // false when the text was not made by protect() with this user's key and context.
    static bool unprotect(const QString &stored, const QByteArray &context, QString *plain);

    static QString keyFileName(); // inside the Configs folder
};
