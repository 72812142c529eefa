#pragma once

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace testsupport {

// A test CA and server certificates made with the openssl program in a folder of the
// test's own: "good" (signed by the CA for localhost and 127.0.0.1), "wronghost" (signed
// by the CA for another name) and "selfsigned" (for localhost, signed by no CA).
class TestCa
{
public:
    explicit TestCa(const QString &folder = QDir(scratchDir()).filePath(QStringLiteral("test-ca")))
        : m_dir(folder)
    {
        QDir().mkpath(m_dir);
        ok = run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", path("ca.key"), "-out", caFile(), "-days", "30", "-subj", "/CN=Quillon Test CA",
                  "-addext", "basicConstraints=critical,CA:TRUE",
                  "-addext", "keyUsage=critical,keyCertSign,cRLSign"})
             && signed_("good", "DNS:localhost,IP:127.0.0.1") && signed_("wronghost", "DNS:wrong.example")
             && run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", keyFile("selfsigned"), "-out", certFile("selfsigned"), "-days", "30",
                     "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    }

    QString caFile() const { return path("ca.pem"); }
    QString certFile(const QString &name) const { return path(name + ".pem"); }
    QString keyFile(const QString &name) const { return path(name + ".key"); }

    bool ok = false;

private:
    QString path(const QString &name) const { return QDir(m_dir).filePath(name); }

    bool signed_(const QString &name, const QString &altNames)
    {
        QFile ext(path(name + ".ext"));
        if (!ext.open(QIODevice::WriteOnly))
            return false;
        ext.write(QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                      .arg(altNames).toUtf8());
        ext.close();
        return run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                    keyFile(name), "-out", path(name + ".csr"), "-subj", "/CN=" + name})
            && run({"x509", "-req", "-in", path(name + ".csr"), "-CA", caFile(), "-CAkey", path("ca.key"),
                    "-CAcreateserial", "-out", certFile(name), "-days", "30", "-extfile", ext.fileName()});
    }

    static bool run(const QStringList &args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString m_dir;
};

// The servers every TLS client is tried against: which certificate the front shows,
// whether the client trusts the test CA, and whether the link must be made.
struct CertificateCase
{
    const char *name;
    const char *cert;
    bool trustTestCa;
    bool reaches;
};

inline QList<CertificateCase> certificateCases()
{
    return {
        {"self-signed", "selfsigned", true, false},
        {"another host's", "wronghost", true, false},
        {"signed by a CA the system does not trust", "good", false, false},
        {"trusted through the extra CA", "good", true, true},
    };
}

// tests/peers/tls_front.py before a plain TCP server: TLS ends here with the given
// certificate and the clear bytes go on to target. connections() reads what each
// finished connection showed ("CONN handshake=... bytes=... publish=...").
class TlsFront
{
public:
    TlsFront(const QString &target, const QString &cert, const QString &key)
    {
        m_proc.start(QStringLiteral("python3"), {sourceDir() + QStringLiteral("/tests/peers/tls_front.py"),
                                                 QStringLiteral("--target"), target, QStringLiteral("--cert"), cert,
                                                 QStringLiteral("--key"), key});
        m_proc.waitForReadyRead(10000);
        port = QRegularExpression(QStringLiteral("port=(\\d+)")).match(QString::fromUtf8(m_proc.readLine())).captured(1).toInt();
    }
    ~TlsFront()
    {
        m_proc.closeWriteChannel();
        m_proc.waitForFinished(3000);
        if (m_proc.state() != QProcess::NotRunning)
            m_proc.kill();
        m_proc.waitForFinished(3000);
    }
    TlsFront(const TlsFront &) = delete;
    TlsFront &operator=(const TlsFront &) = delete;

    QStringList connections()
    {
        m_proc.waitForReadyRead(200);
        m_seen += QString::fromUtf8(m_proc.readAllStandardOutput());
        QStringList lines;
        for (const QString &l : m_seen.split(QLatin1Char('\n')))
            if (l.startsWith(QLatin1String("CONN ")))
                lines << l;
        return lines;
    }

    int port = 0;

private:
    QProcess m_proc;
    QString m_seen;
};

} // namespace testsupport
