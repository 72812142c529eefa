/*
 * Runs a Python update server as a child process and makes the signed installers it hands out. The
 * server reports its port through a file and its requests through a log, and the tests read both
 * from disk. For signing, the openssl program creates an Ed25519 key pair and then signs a
 * statement of name, version and SHA-256 digest. An installer must be written before it is signed,
 * because the digest is taken from the file on disk.
 */
#include "UpdateServer.h"

#include "TestSupport.h"

#include "core/updater/TrustCheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <QUuid>

namespace {

// The exit code counts only after a normal exit, so a crash is checked for separately. A program
// that is missing or takes longer than 20 seconds also gives false.
bool runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

UpdateServer::UpdateServer(const QString &installer, const QString &signature, const QStringList &switches)
{
    // The random folder name keeps servers apart. A port file left by another server would
    // otherwise end the wait below with the wrong port.
    const QString folder = testsupport::scratchDir() + QStringLiteral("/server-")
                           + QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(folder);
    const QString portFile = folder + QStringLiteral("/port");
    m_log = folder + QStringLiteral("/requests.jsonl");
    QStringList args{testsupport::sourceDir() + QStringLiteral("/tests/peers/update_server.py"),
                     QStringLiteral("--port-file"), portFile, QStringLiteral("--installer"), installer,
                     QStringLiteral("--log"), m_log};
    // With an empty path the option is left out altogether, so the script doesn't receive an empty
    // file name.
    if (!signature.isEmpty())
        args << QStringLiteral("--signature") << signature;
    args << switches;
    m_process = new QProcess;
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->start(QStringLiteral("python3"), args);
    // The port file is the sign that the server is up. 400 rounds of 25 ms give it about ten
    // seconds.
    for (int i = 0; i < 400 && !QFile::exists(portFile); ++i)
        QThread::msleep(25);
    QFile f(portFile);
    // If the file is missing or holds no number, m_port is 0 and ok() returns false.
    if (f.open(QIODevice::ReadOnly))
        m_port = f.readAll().trimmed().toInt();
}

UpdateServer::~UpdateServer()
{
    m_process->kill();
    // The process is given time to end before its QProcess object is deleted.
    m_process->waitForFinished(5000);
    delete m_process;
}

QString UpdateServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString UpdateServer::manifest(const QString &query) const
{
    return base() + QStringLiteral("/m.json") + (query.isEmpty() ? QString() : QStringLiteral("?") + query);
}

// The log is read afresh on each call, so tests can poll it while the server runs. A missing log
// gives an empty list, and a line that isn't valid JSON gives an empty object.
QList<QJsonObject> UpdateServer::requests() const
{
    QList<QJsonObject> out;
    QFile f(m_log);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
}

TestSigner::TestSigner(const QString &folder)
    : m_privatePath(folder + QStringLiteral("/signing-key.pem"))
{
    const QString pub = folder + QStringLiteral("/signing-pub.pem");
    // The second command reads the key the first one wrote, so it runs only if that succeeded. If
    // either fails, m_publicPem stays empty and ok() is false.
    if (!runTool(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                             QStringLiteral("ed25519"), QStringLiteral("-out"), m_privatePath})
        || !runTool(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-in"), m_privatePath,
                                                QStringLiteral("-pubout"), QStringLiteral("-out"), pub}))
        return;
    QFile f(pub);
    if (f.open(QIODevice::ReadOnly))
        m_publicPem = QString::fromLatin1(f.readAll());
}

QString TestSigner::publicKeyLine() const
{
    QString body;
    for (const QString &line : m_publicPem.split(QLatin1Char('\n'))) {
        // The BEGIN and END lines start with five dashes and are dropped; the base64 lines between
        // them are joined without breaks.
        if (!line.startsWith(QLatin1String("-----")))
            body += line.trimmed();
    }
    return body;
}

bool TestSigner::sign(const QString &path, const QString &version, const QString &fileName) const
{
    const QString name = fileName.isEmpty() ? QFileInfo(path).fileName() : fileName;
    const QString statementPath = path + QStringLiteral(".statement");
    QFile statement(statementPath);
    // The statement comes from the updater's own TrustCheck, so what is signed here has the same
    // form as that code builds.
    if (!statement.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || statement.write(updater::TrustCheck::statement(name, version, sha256Of(path))) < 0)
        return false;
    // The statement must be flushed to disk before openssl opens it.
    statement.close();
    // With -rawin openssl takes the file as the message itself and not as a digest made
    // beforehand.
    const bool ok = runTool(QStringLiteral("openssl"),
                            {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-inkey"),
                             m_privatePath, QStringLiteral("-rawin"), QStringLiteral("-in"), statementPath,
                             QStringLiteral("-out"), path + QStringLiteral(".sig")});
    QFile::remove(statementPath);
    return ok;
}

bool writeInstaller(const QString &path, const QString &recordPath, qint64 size)
{
    // The record path stands in single quotes, so spaces in it are harmless, but it must not
    // contain a single quote itself.
    QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(recordPath) + "'\nexit 0\n";
    // Comment lines after the exit fill the file to its size, with varied bytes so
    // that a part written at the wrong offset changes the digest.
    int line = 0;
    while (script.size() < size) {
        const QByteArray n = QByteArray::number(line++);
        script += "#" + n + " " + QCryptographicHash::hash(n, QCryptographicHash::Md5).toHex() + "\n";
    }
    // The last filler line is cut so that the closing newline lands on the final byte, which makes
    // the file exactly size bytes. A size below that of the commands would cut into them.
    script.truncate(int(size - 1));
    script += '\n';
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(script) == script.size();
}

QByteArray sha256Of(const QString &path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    // A file that can't be opened gives the digest of empty input and no error, so a comparison
    // means something only when both files exist.
    if (f.open(QIODevice::ReadOnly))
        h.addData(&f);
    return h.result().toHex();
}
