// The main window's live settings, microphone and speaker controls, show cover and
// tool buttons.
#include "mainwindow/UIMainWindow.h"

#include "ui_UIMainWindow.h"

void UIMainWindow::setupSettingsArea() {}

void UIMainWindow::onGetInputAudioSetting(AudioSetting) {}

void UIMainWindow::onGetOutputAudioSetting(AudioSetting) {}

void UIMainWindow::onGetVideoSetting(VideoSetting) {}

void UIMainWindow::onGetMicEnhanceConfig(MicEnhanceConfig) {}

void UIMainWindow::onToolButtonClicked() {}

void UIMainWindow::onUploadCoverClicked() {}

void UIMainWindow::onGetLiveCover(const QString &, const QString &, int) {}

void UIMainWindow::onCombineExtractCover(const QString &) {}

void UIMainWindow::onUploadLiveCover(QString) {}

void UIMainWindow::downloadLiveCover(QString, CoverType, QSize) {}

void UIMainWindow::showLiveSettings() {}

void UIMainWindow::updateAudioControls(bool) {}

void UIMainWindow::onLiveConfigReady() {}

bool UIMainWindow::paintCover() { return false; }
