/*
 * Turns each question of the live control into one modal message box through a shared helper and
 * returns the box's result unchanged. The box lives only for that call, so the caller is blocked
 * until the user answers.
 */
#include "ui/dialogs/LiveFlowPrompts.h"

#include "ui/kit/UIMessageBox.h"

namespace {

int runMessageBox(QWidget *parent, const QStringList &lines, const QString &primary, const QString &secondary)
{
    UIMessageBox box(parent, lines, primary, secondary);
    return box.exec();
}

} // namespace

int confirmEndLive(QWidget *parent, qint64 hot)
{
    static const QString format = QStringLiteral("当前热度%1，是否结束直播？");
    return runMessageBox(parent, {format.arg(quint64(hot))}, QStringLiteral("确认"), QStringLiteral("取消"));
}

int confirmNormalLiveDespiteSchedule(QWidget *parent)
{
    // Two list entries form one sentence, broken by hand into two lines.
    return runMessageBox(parent, {QStringLiteral("当前存在临近开播的预告场次，仍"), QStringLiteral("要开启普通直播吗？")},
                         QStringLiteral("仍要开播"), QStringLiteral("我再想想"));
}

int confirmRestoreDefaultTitle(QWidget *parent)
{
    return runMessageBox(parent, {QStringLiteral("暂不支持修改直播标题，请还原成默"), QStringLiteral("认标题后再开播")},
                         QStringLiteral("还原标题开播"), QStringLiteral("取消"));
}

int alertLiveOnOtherDevice(QWidget *parent)
{
    // The empty secondary text leaves one button.
    return runMessageBox(parent, {QStringLiteral("您已在其他设备开播。")}, QStringLiteral("确定"), QString());
}
