#pragma once

#include <QRect>
#include <QString>
#include <QVector>

struct CefDraggableRegion
{
    QRect rect;
    bool draggable = false;
};

// Asked by the browser object whether the developer tools may open.
class ICefBrowserConfigHandler
{
public:
    virtual ~ICefBrowserConfigHandler() = default;
    virtual bool IsDevToolsAllowed() { return CanShowDevTools(); }
    virtual bool CanShowDevTools() = 0;
};

// Page life events, on the GUI thread.
class ICefBrowserEventHandler
{
public:
    virtual ~ICefBrowserEventHandler() = default;
    virtual void OnBrowserCreated() {}
    virtual void OnLoadStart() {}
    virtual void OnDocumentComplete() {}
    virtual void OnLoadEnd(bool ok) {}
    virtual void OnLoadError(const QString &url) {}
    virtual void OnTitleChange(const QString &title) {}
    virtual void OnLoadingProgress(int percent) {}
    virtual void OnAddressChange(const QString &url) {}
    virtual void OnFullscreenModeChange(bool fullscreen) {}
    // status: 0 abnormal termination, 1 killed, 2 crashed, 3 out of memory
    virtual void OnRenderProcessTerminated(int status) {}
    virtual void OnIconChange() {}
    virtual void OnSelectionChange() {}
    virtual void OnConsoleMessage(const QString &text) {}
    virtual QString OnTextQuery(const QString &key) { return QString(); }
    virtual void OnDraggableRegionsChanged(const QVector<CefDraggableRegion> &regions) {}
};

// Process messages that the bridge does not consume.
class ICefBrowserMessageHandler
{
public:
    virtual ~ICefBrowserMessageHandler() = default;
    virtual bool OnProcessMessage(const QString &name, const QString &argument) { return false; }
};
