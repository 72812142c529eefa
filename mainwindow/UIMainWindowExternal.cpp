// The external stream: switching the stream mode, the push and pull pages, the
// preview of the streamer's own stream and its live show.
#include "mainwindow/UIMainWindow.h"

#include "ui_UIMainWindow.h"

void UIMainWindow::setupExternalStream() {}

void UIMainWindow::onStreamModeChanged(StreamMode) {}

void UIMainWindow::setThirdPartyPlayUrl(QString) {}

QString UIMainWindow::currentThirdPartyPlaybackUrl() { return QString(); }

bool UIMainWindow::isValidPullUrl(const QString &, bool) { return false; }

bool UIMainWindow::checkPullBitrate(int &) { return false; }

void UIMainWindow::checkThirdPartyLive(const std::function<void(bool)> &callback)
{
    if (callback)
        callback(false);
}

bool UIMainWindow::refreshThirdPartyPlayback(ThirdPartyPreviewRefreshSource, const std::function<void(bool)> &)
{
    return false;
}

void UIMainWindow::scheduleAutomaticRefresh(const QString &) {}

void UIMainWindow::ensurePlayerWindow() {}

void UIMainWindow::extractNormalLiveCover(const QString &) {}

void UIMainWindow::setLiveCover(const QString &, int) {}
