/*
 * Joins four handler interfaces into one base that a QWidget subclass takes beside its Qt base,
 * handing itself over as host. Runtime events arrive through the On... overrides, calls from the
 * page through what registerMethods() registers, and mouse and key input has bool hooks whose
 * inline defaults return false. Page state is kept here, so a subclass that overrides an event
 * also calls the base version, as UIWebDialog does in OnDocumentComplete().
 */
#pragma once

#include "platform/vellumor/CefHandlers.h"
#include "platform/vellumor/Vellumor.h"
#include "web/IWebBrowserEventHandler.h"

#include <QJsonValue>
#include <QMargins>
#include <QMetaObject>
#include <QPointer>
#include <QRegion>
#include <QString>

class QTimer;
class QWidget;
class UIWebWindow;

// What every browser view shares: one page of the runtime in a UIWebWindow inside
// the host widget, its load events, re-creation after a render-process end, reload
// after the network returns, and the bridge's common and storage methods.
class UIWebBrowser : public ICefBrowserConfigHandler,
                     public ICefBrowserEventHandler,
                     public ICefBrowserMessageHandler,
                     public IWebBrowserEventHandler
{
public:
    using Reply = Vellumor::Reply;

    // A subclass may pass itself as host, as UIWebDialog does: its QDialog part is built by then,
    // but its own members are not, and a virtual call made during this constructor does not reach
    // its overrides.
    explicit UIWebBrowser(QWidget *host);
    ~UIWebBrowser() override;

    static bool canShowDevTools();

    void attachBrowserWindow(const QRect &rect, int radius);
    void updateBrowserGeometry();

    Vellumor *browser() const { return m_browser; }
    QWidget *host() const { return m_host; }
    QString url() const { return m_url; }
    // Stores the address and loads nothing; UIWebMessage follows it with ShowPage() on browser().
    void setUrl(const QString &url) { m_url = url; }
    int crashCount() const { return m_crashCount; }
    QRegion dragRegion() const { return m_dragRegion; }

    // ICefBrowserConfigHandler
    bool CanShowDevTools() override { return canShowDevTools(); }
    // ICefBrowserEventHandler
    void OnBrowserCreated() override;
    void OnLoadStart() override;
    void OnDocumentComplete() override;
    void OnAddressChange(const QString &url) override;
    void OnFullscreenModeChange(bool fullscreen) override;
    void OnRenderProcessTerminated(int status) override;
    void OnConsoleMessage(const QString &text) override;
    void OnDraggableRegionsChanged(const QVector<CefDraggableRegion> &regions) override;

    // IWebBrowserEventHandler
    void createBrowser() override;
    void loginChanged(bool signedIn) override;
    void reload() override;
    void flushPage() override;
    void closeBrowser() override;

    // An override calls this version first and then adds its own methods, as UIWebMessage does;
    // browser() can be null there, so it is checked before use.
    virtual void registerMethods();
    // 0 no reload, 1 reload, 2 reload and tell the page
    virtual int networkReloadPolicy() { return 1; }
    virtual void onNetworkChanged(bool online);

    virtual bool onMousePress(int x, int y, int button);
    virtual bool onMouseRelease(int x, int y, int button) { return false; }
    virtual bool onMouseDoubleClick(int x, int y, int button) { return false; }
    virtual bool onMouseMove(int x, int y, int button) { return false; }
    virtual bool onMouseLeave(int x, int y, int button) { return false; }
    virtual bool onKeyPress(int key) { return false; }

    virtual void common_HN_closePage(const QJsonValue &data, const Reply &reply);
    virtual void common_HN_changeFrmSize(const QJsonValue &data, const Reply &reply);
    virtual void common_HN_openNimboBrowser(const QJsonValue &data, const Reply &reply);
    virtual void common_HN_loadCompleted(const QJsonValue &data, const Reply &reply);

protected:
    // Set before attachBrowserWindow(): UIWebDialog puts the 48 pixels of its title bar in the top
    // margin.
    QMargins m_margins;

private:
    void notifyH5Reloaded();
    void stopReloadNotify();
    static QString statusName(int status);

    Vellumor *m_browser = nullptr; // owned
    bool m_online = true;
    QWidget *m_host = nullptr;
    UIWebWindow *m_window = nullptr; // child of host
    int m_crashCount = 0;
    int m_reloadNotifyTicks = 0;
    QTimer *m_reloadNotifyTimer = nullptr;
    QTimer *m_crashResetTimer = nullptr; // child of host
    QRegion m_dragRegion;
    QString m_url;
    // The class is no QObject, so its destructor drops no connection by itself; the handle allows
    // an explicit disconnect.
    QMetaObject::Connection m_networkConnection;
    bool m_methodsPending = true;
    bool m_containerShown = false;
};
