/*
 * Fetches the update manifest over HTTP and turns it into a status on the updater. check starts
 * the request, its completion passes a good body to decide, and decide stores the manifest's
 * values on the updater before comparing versions and starting a download or setting a status.
 * Failed requests and unreadable manifests end as NoUpdate. The updater is held by a guarded
 * pointer, as it may be destroyed while the request runs.
 */
#include "core/updater/Checker.h"

#include "core/updater/JsonParser.h"
#include "core/updater/JsonUpdater.h"
#include "core/updater/Parser.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/Util.h"

#include <QVersionNumber>

#include <util/base.h>

namespace updater {

// The start-up waits for the first status; a manifest server that accepts the
// connection and never answers must still end the check.
const int Checker::kTimeoutMs = HttpClient::kDefaultTimeoutMs;

Checker::Checker(JsonUpdater *forUpdater)
    : updater(forUpdater)
{
}

Checker::~Checker()
{
    delete client; // a request still running ends without its completion
}

bool Checker::compare(const QString &local, const QString &remote)
{
    blog(LOG_DEBUG, "Comparing versions local=%s remote=%s", qUtf8Printable(local),
         qUtf8Printable(remote));
    // A manifest without a version names nothing to install: never an update.
    if (local.isEmpty() || remote.isEmpty())
        return false;
    const QVersionNumber remoteNumber = QVersionNumber::fromString(remote);
    if (remoteNumber.isNull())
        return false;
    // Compares number by number, not as text, so 1.9 ranks below 1.10. Text after the numbers is
    // ignored: 2.0-beta against 2.0 is no update.
    return QVersionNumber::compare(QVersionNumber::fromString(local), remoteNumber) < 0;
}

// Returns at once; the result comes with done, which is also emitted when the updater is gone.
void Checker::check()
{
    if (!updater) {
        emit done();
        return;
    }
    const QString address = updater->getManifestUrl().toString();
    blog(LOG_DEBUG, "Checking for update url=%s", qUtf8Printable(Util::redactEndpoint(address)));
    client = new HttpClient(address);
    client->setTimeout(updater->getCheckTimeoutMs());
    client->get([this](HttpClient::Error error, int httpStatus, const QString &body) {
        delete client;
        client = nullptr;
        if (!updater) {
            emit done();
            return;
        }
        // An error page can arrive without a transport error, so the status must be 2xx before the
        // body is parsed.
        if (error != HttpClient::NoError || httpStatus < 200 || httpStatus > 299) {
            blog(LOG_WARNING, "Update check failed error '%d' status '%d'", int(error), httpStatus);
            updater->setStatus(Updater::NoUpdate);
            emit done();
            return;
        }
        decide(body.toUtf8());
    }, "UTF-8");
}

void Checker::decide(const QByteArray &body)
{
    Parser *parser = updater->getParser();
    parser->parse(body);
    if (parser->failed) {
        updater->setStatus(Updater::NoUpdate);
        emit done();
        return;
    }
    updater->setRemoteVersion(parser->value(QStringLiteral("version")));
    updater->setDownloadUrl(QUrl(parser->value(QStringLiteral("downloadUrl"))));
    updater->setUpdateInfo(parser->value(QStringLiteral("upgradeTip")));
    // A missing or non-numeric upgradeType converts to 0 and so isn't forced.
    updater->setForceUpdate(parser->value(QStringLiteral("upgradeType")).toInt() == 1);

    const bool newer = compare(updater->getLocalVersion(), updater->getRemoteVersion());
    blog(LOG_INFO, "[Updater] checked remote=%s newer=%d forced=%d",
         qUtf8Printable(JsonParser::forLog(updater->getRemoteVersion().toUtf8())), int(newer), int(updater->getForceUpdate()));
    // With automatic download no status is set here; that is left to downloadUpdate.
    if (newer && updater->getStatus() != Updater::ReadyToInstall) {
        if (updater->getAutomaticDownload())
            updater->downloadUpdate();
        else
            updater->setStatus(updater->getForceUpdate() ? Updater::ForcedUpdateAvailable
                                                         : Updater::UpdateAvailable);
    } else {
        // An installer already waiting for the quit stays scheduled.
        updater->setStatus(Updater::NoUpdate);
    }
    emit done();
}

} // namespace updater
