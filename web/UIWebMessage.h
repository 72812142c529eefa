#pragma once

#include "account/LivingMessageType.h"
#include "web/UIWebWidget.h"

#include <QString>

// The live chat and interaction page beside the preview. During a live it hands the
// page the room's chat identity once the page is loaded, again after reloads and
// network returns, and turns the page's commands into signals.
class UIWebMessage : public UIWebWidget
{
    Q_OBJECT
public:
    explicit UIWebMessage(QWidget *parent = nullptr);

    void startLive();
    void stopLive();
    void syncStartLive(const char *reason);
    void onLiveStreamerSellingCallback(const QString &body, int requestId);

    bool started() const { return m_started; }
    bool expectLive() const { return m_expectLive; }
    bool pageLoaded() const { return m_pageLoaded; }
    bool inFlight() const { return m_inFlight; }
    int requestId() const { return m_requestId; }

    void registerMethods() override;
    int networkReloadPolicy() override { return 0; }
    void onNetworkChanged(bool online) override;
    void OnLoadStart() override;
    void OnDocumentComplete() override;

signals:
    void onHNStopLive();
    void onHNChatMsg(LivingMessageType type, QString reason);

private:
    void chat_HN_reportLog(const Reply &reply);

    bool m_started = false;
    bool m_expectLive = false;
    bool m_pageLoaded = false;
    bool m_inFlight = false;
    int m_requestId = 0;
    bool m_wasOnline = true;
};

Q_DECLARE_METATYPE(LivingMessageType)
