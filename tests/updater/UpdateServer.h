#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class QProcess;

// tests/peers/update_server.py on a free loopback port, serving one installer.
class UpdateServer
{
public:
    UpdateServer(const QString &installer, const QString &signature, const QStringList &switches = {});
    ~UpdateServer();

    bool ok() const { return m_port > 0; }
    QString base() const;              // http://127.0.0.1:<port>
    QString manifest(const QString &query = QString()) const;
    QList<QJsonObject> requests() const;

private:
    QProcess *m_process = nullptr;
    QString m_log;
    int m_port = 0;
};

// A signing key made with the openssl program, and signed shell-script installers.
class TestSigner
{
public:
    explicit TestSigner(const QString &folder);
    bool ok() const { return !m_publicPem.isEmpty(); }
    QString publicKeyPem() const { return m_publicPem; }
    QString publicKeyLine() const; // the PEM body on one line, as the settings keep it
    // Writes path.sig beside path: the signature of the statement that path, under its
    // own file name (or fileName), is this version; false when openssl failed.
    bool sign(const QString &path, const QString &version = QStringLiteral("1.1.4"),
              const QString &fileName = QString()) const;

private:
    QString m_privatePath;
    QString m_publicPem;
};

// A /bin/sh installer of exactly `size` bytes that writes its arguments, one a line,
// to recordPath and exits.
bool writeInstaller(const QString &path, const QString &recordPath, qint64 size);
QByteArray sha256Of(const QString &path);
