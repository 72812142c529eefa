#pragma once

#include <QtGlobal>

class QWidget;

// The confirmations of the live control, each a message box run at once:
// 1 for the primary button, 0 for the secondary or the close button.

// "当前热度<hot>，是否结束直播？" 确认 / 取消
int confirmEndLive(QWidget *parent, qint64 hot);
// a scheduled show is near, open a normal one anyway? 仍要开播 / 我再想想
int confirmNormalLiveDespiteSchedule(QWidget *parent);
// the service refused the changed title: restore it and start again? 还原标题开播 / 取消
int confirmRestoreDefaultTitle(QWidget *parent);
// the show was opened on another device; one button 确定
int alertLiveOnOtherDevice(QWidget *parent);
