#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

class IWebBrowserEventHandler;
class QCefMainApp;
class QObject;

// The browser runtime of the program and the web paths: started once by the
// application, awaited when it ends.

// Web data folder <data>/ZyOrvenna/Web, then "/" + sub; created before it is returned.
QString webDataPath(const QString &sub = QString());
// The pages' HTTP cache <cache>/ZyOrvenna/Web: under the user's cache folder, which
// backups skip and the user may empty; created before it is returned.
QString webCachePath();
// App/h5Host, or the local page host when that is empty, + "/" + path.
QString h5PageUrl(const QString &path);
QString localPageHost(); // "Linux 6.1": the system's name with its major and minor version
QString osVersionText();

void initCefMainApp(QObject *parent, void *instance, const QString &logFile, const QString &webRoot);
QCefMainApp *cefMainApp();
// Views closed, then the runtime awaited for at most 3000 ms, stopped and deleted.
void shutdownCefMainApp();
void waitForCefCleanup();

void clearWebCookies();
void notifyBrowsersLoginChanged(bool signedIn);
QSet<IWebBrowserEventHandler *> &webBrowserRegistry();

// Pages that get the bridge: the local page host, the App/h5Host origin and the
// https hosts of Web/bridgeHosts.
bool isBridgeOrigin(const QUrl &url);
// Addresses that page requests may send the user's identity to: the same hosts.
bool isTrustedServiceUrl(const QUrl &url);
// Addresses of the configured services: the trusted hosts above and the origin of
// every service address in the service settings; page requests may reach them even
// where they are not public (a local stand-in, a test).
bool isConfiguredServiceUrl(const QUrl &url);
