#pragma once

#include "platform/vellumor/CefHandlers.h"

#include <QHash>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>

class QCefMainApp;
class QWebChannel;
class QWidget;
class VellumorPage;
class VellumorChannelObject;
class QWebEngineView;

// One page of the browser runtime, drawn into a native window that the view gives,
// with the page bridge: the page calls registered native methods through a JSON
// envelope text, native code calls page functions through window._nimbo.invokeH5.
class Vellumor : public QObject
{
    Q_OBJECT
public:
    using Reply = std::function<void(const QJsonValue &value)>;
    using Method = std::function<void(const QJsonValue &data, const Reply &reply)>;
    using Callback = std::function<void(const QJsonValue &value)>;

    Vellumor(QObject *parent, QCefMainApp *app);
    ~Vellumor() override;

    static QString GetChromeVersion();
    // Replaces the browser's cookies of the domain with these ("." in front: with its
    // sub-domains); an empty table clears them. secureOnly: sent over https only.
    static void SetDefaultCookie(const QString &domain, const QHash<QString, QString> &cookies,
                                 bool replace, bool secureOnly = false);

    // Creates (or after a render-process end, re-creates) the page inside window at
    // the rectangle in device pixels.
    bool Init(QWidget *window, const QRect &deviceRect);
    void SetConfigHandler(ICefBrowserConfigHandler *h) { m_config = h; }
    void SetEventHandler(ICefBrowserEventHandler *h) { m_events = h; }
    void SetMessageHandler(ICefBrowserMessageHandler *h) { m_messages = h; }

    void ShowPage(const QString &url, bool load);
    void Reload(bool ignoreCache);
    void GoBack();
    QString GetURL() const;
    // The page's window, or null while no live page exists (before Init, after the
    // render process ended, after Close).
    QWidget *GetWindowHandle() const;
    void MoveWindow(const QRect &deviceRect);
    qint64 GetRenderProcessId() const;

    void ExecuteJavascript(const QString &script);
    void InvokeJSMethod(const QString &name, const QJsonValue &value, Callback callback);
    void RegisterMethod(const QString &name, Method method);
    bool HasMethod(const QString &name) const { return m_methods.contains(name); }
    void ClearRegisteredMethodsAndCallbacks();
    void Close(bool force);

    // The envelope text of one page call (what h5InvokeNative hands over).
    void onPageMessage(const QString &text);

private:
    void dropView();
    void sendToPage(const QJsonObject &envelope);
    void onRenderProcessTerminated(int qtStatus);
    void onContextMenu(const QPoint &pos);

    QCefMainApp *m_app = nullptr;
    QPointer<QWebEngineView> m_view;
    VellumorPage *m_page = nullptr;                // child of m_view
    QWebChannel *m_channel = nullptr;              // child of this
    VellumorChannelObject *m_channelObject = nullptr; // child of this
    ICefBrowserConfigHandler *m_config = nullptr;
    ICefBrowserEventHandler *m_events = nullptr;
    ICefBrowserMessageHandler *m_messages = nullptr;
    QHash<QString, Method> m_methods;
    QHash<QString, Callback> m_callbacks; // by page function name + call number
    int m_nextMid = 0;
    bool m_pageAlive = false;
    bool m_closed = false;
    QString m_url;
};
