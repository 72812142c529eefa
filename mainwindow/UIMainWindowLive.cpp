// Going live in normal mode: the request chain, the push pipeline, the heartbeat,
// the streaming core's notices and stopping.
#include "mainwindow/UIMainWindow.h"

#include "ui_UIMainWindow.h"

void UIMainWindow::setupLiveControl() {}

void UIMainWindow::stopPushBeforeShutdown() {}

void UIMainWindow::onAVMsgNotify(AvErrorEvent, QString) {}

void UIMainWindow::onLiveButtonClicked() {}

void UIMainWindow::doOpenLive(bool) {}

void UIMainWindow::doCloseLive() {}

void UIMainWindow::resetLiveButton(bool) {}

void UIMainWindow::setLiveUiState(bool) {}

bool UIMainWindow::startPush() { return false; }

void UIMainWindow::stopPush() {}
