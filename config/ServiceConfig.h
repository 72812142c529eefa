#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

// Addresses, paths and keys of the platform's services: ZyOrvennaService.ini beside
// the program (read only), each key overridable by the same key in the developer
// settings. Values are never logged, and nothing falls back to a built-in value.
class ServiceConfig
{
public:
    explicit ServiceConfig(const QString &filePath);

    // The program folder's file.
    static ServiceConfig &instance();
    static QString defaultFilePath();

    // Through the program folder's file; empty when unset.
    static QString value(const QString &key);
    // As value(), and one warning naming the key (never a value) when it is empty,
    // so that a request without its address fails visibly instead of going anywhere.
    static QString require(const QString &key);

    // Http/maxReplyBytes as a number; 0 when unset or not a positive number (the
    // HTTP client's default then holds).
    static qint64 maxReplyBytes();

    QString lookup(const QString &key) const;
    QString lookupRequired(const QString &key) const;
    QStringList keys() const; // the keys this file lists

    // Every service setting the program reads, known to the code so that hiding their
    // values never depends on a file being where it is expected.
    static const QStringList &knownKeys();
    // Whether a settings key's value must stay out of every log line: a service
    // setting, or any setting named as a key, token, password, secret or cookie.
    static bool isSecretKey(const QString &key);

private:
    QSettings m_file;
};
