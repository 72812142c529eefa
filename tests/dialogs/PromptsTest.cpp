// Every prompt's texts, size and the result of each of its ways out.
#include "DialogDriver.h"

#include "ui/dialogs/LiveFlowPrompts.h"
#include "ui/dialogs/UIDirectorPrompt.h"
#include "ui/dialogs/UILiveDetail.h"
#include "ui/dialogs/UILiveToolGuide.h"
#include "ui/dialogs/UILivingMessage.h"
#include "ui/dialogs/UIOrderedLiveTip.h"
#include "ui/dialogs/UIQuitPrompt.h"
#include "ui/dialogs/UIRealNameAuth.h"
#include "ui/dialogs/UISwitchScenePrompt.h"
#include "ui/dialogs/UIUpdatePrompt.h"
#include "ui_LiveDetail.h"
#include "ui_UpdatePrompt.h"

#include "KitAssets.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>

using namespace dialogtest;

namespace {

// Labels count even when hidden, while buttons count only if they would appear with the dialog.
// isVisibleTo answers that for a dialog that has not been shown yet, where isVisible would be
// false for every child.
QStringList textsOf(QDialog *dialog)
{
    QStringList out;
    for (QLabel *l : dialog->findChildren<QLabel *>())
        if (!l->text().isEmpty())
            out << l->text();
    for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
        if (qobject_cast<QPushButton *>(b) || qobject_cast<QCheckBox *>(b))
            if (b->isVisibleTo(dialog))
                out << b->text();
    return out;
}

struct Press {
    const char *which;
    int result;
};

// One prompt and its expectations. make is a factory because each press needs a dialog of its own.
// texts need not be complete: each entry must be present, and extra texts do not fail the test.
// With an empty presses list only the size and texts are checked.
struct PromptRow {
    const char *name;
    std::function<QDialog *()> make;
    QSize size;
    QStringList texts;
    QList<Press> presses;
};

class Prompts : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { kittest::setUpLikeTheProgram(); }
};

} // namespace

TEST_F(Prompts, EveryPromptShowsItsTextsAndEndsWithItsResults)
{
    const QList<PromptRow> rows = {
        {"living warning", [] { return new UILivingMessage(nullptr, LivingMessageType::Warning, QString()); },
         {434, 256}, {"您的直播存在违规，请注意。\n", "我知道了"}, {{"我知道了", 1}, {kClose, 0}, {kWindowClose, 0}}},
        {"living ban", [] { return new UILivingMessage(nullptr, LivingMessageType::Forbidden, QString()); },
         {434, 256}, {"您因违反直播服务协议已被封禁。\n"}, {}},
        {"living reason", [] { return new UILivingMessage(nullptr, LivingMessageType::Forbidden, "<b>违规</b>内容"); },
         {434, 256}, {"<b>违规</b>内容"}, {}},
        {"ordered tip", [] { return new UIOrderedLiveTip(nullptr, "周末音乐会", "2024-05-01 20:30:00"); },
         {473, 296}, {"是否关联预告开播", "周末音乐会", "2024年05月01日 20:30:00开播", "预告开播", "不关联开播"},
         {{"预告开播", 1}, {"不关联开播", 0}, {kClose, -1}, {kWindowClose, -1}}},
        {"real name", [] { return new UIRealNameAuth(nullptr); }, {434, 302},
         {"直播实名认证提醒",
          "根据相关要求，平台需要对互联网直播用户进行\n真实的身份信息认证与审核。\n"
          "请您使用手机端MiravoAPP,点击底部+号-直\n播，完成实名认证后再进行开播。",
          "我知道了"},
         {{"我知道了", 1}, {kClose, 0}}},
        {"director", [] { return new UIDirectorPrompt(nullptr); }, {474, 378},
         {"开启导播，能让您先预览场景、再推流到直播", "预览画面", "直播画面", "进入导播模式", "取消", "下次不再提示"},
         {{"进入导播模式", 1}, {"取消", 0}, {kClose, 0}}},
        {"switch scene", [] { return new UISwitchScenePrompt(nullptr); }, {434, 216},
         {"切换场景后，直播中画面也将同步变化", "确认切换", "仅预览，进入导播模式", "下次不再提示"},
         {{"确认切换", 1}, {"仅预览，进入导播模式", 2}, {kClose, 0}}},
        {"tool guide", [] { return new UILiveToolGuide(nullptr); }, {560, 552},
         {"1. 在手机端打开MiravoAPP\n2. 登录开播账号进入自己直播间，使用互动工具"}, {{kClose, 0}}},
        {"quit", [] { return new UIQuitPrompt(nullptr, "开播中，确认退出吗？"); }, {378, 208},
         {"开播中，确认退出吗？", "画面源、直播设置等将自动保存", "确认", "取消"},
         {{"确认", 1}, {"取消", 0}, {kClose, 0}}},
        {"sign out", [] { return new UIQuitPrompt(nullptr, "是否确认退出当前账号？"); }, {378, 208},
         {"是否确认退出当前账号？", "画面源、直播设置等将自动保存"}, {}},
        {"update", [] { return new UIUpdatePrompt(false, false, nullptr); }, {434, 302},
         {"新版本更新", "取消", "立即更新"}, {{"取消", 0}, {kClose, 0}, {kWindowClose, 0}}},
        {"forced update", [] { return new UIUpdatePrompt(true, true, nullptr); }, {434, 302},
         {"新版本更新", "退出应用", "立即更新"}, {{"退出应用", 0}}},
    };
    // Size and texts are read from a probe that is never shown. It stays alive during the presses
    // below but does not disturb them, because openDialog only accepts visible dialogs.
    for (const PromptRow &row : rows) {
        std::unique_ptr<QDialog> probe(row.make());
        EXPECT_EQ(probe->size(), row.size) << row.name;
        const QStringList texts = textsOf(probe.get());
        for (const QString &t : row.texts)
            EXPECT_TRUE(texts.contains(t)) << row.name << ": " << t.toStdString();
        for (const Press &p : row.presses) {
            // A new dialog for each way out, so neither the result nor the widget state of one
            // press carries over to the next. For the ordered tip this runs exec() four times,
            // expecting 1, 0, -1 and -1.
            std::unique_ptr<QDialog> dialog(row.make());
            // A missing button ends the dialog with -100, which matches no expected result here,
            // so a renamed button fails the comparison instead of hanging in exec().
            EXPECT_EQ(runAndPress([&] { return dialog->exec(); }, QString::fromUtf8(p.which)), p.result)
                << row.name << " / " << p.which;
        }
    }
}

TEST_F(Prompts, MessageBoxConfirmationsGiveOneForThePrimaryButtonOnly)
{
    // Unlike the prompts above, these functions build and run their dialog themselves and return
    // just the result, so the row holds a call to run instead of a dialog to make.
    struct Row {
        const char *name;
        std::function<int()> run;
        QStringList texts;
        QList<Press> presses;
    };
    // The heat figure is shown as an unsigned 64-bit number: -1 becomes 2^64 - 1, which is
    // 18446744073709551615. Messages that wrap are listed as one entry per line, since each entry
    // has to equal a whole label text.
    const QList<Row> rows = {
        {"end live", [] { return confirmEndLive(nullptr, 80562); }, {"当前热度80562，是否结束直播？", "确认", "取消"},
         {{"确认", 1}, {"取消", 0}, {kClose, 0}}},
        {"end live huge", [] { return confirmEndLive(nullptr, -1); }, {"当前热度18446744073709551615，是否结束直播？"},
         {{"确认", 1}}},
        {"despite schedule", [] { return confirmNormalLiveDespiteSchedule(nullptr); },
         {"当前存在临近开播的预告场次，仍", "要开启普通直播吗？", "仍要开播", "我再想想"}, {{"仍要开播", 1}, {"我再想想", 0}}},
        {"restore title", [] { return confirmRestoreDefaultTitle(nullptr); },
         {"暂不支持修改直播标题，请还原成默", "认标题后再开播", "还原标题开播", "取消"}, {{"还原标题开播", 1}, {"取消", 0}}},
        {"other device", [] { return alertLiveOnOtherDevice(nullptr); }, {"您已在其他设备开播。", "确定"},
         {{"确定", 1}, {kClose, 0}}},
    };
    for (const Row &row : rows) {
        for (const Press &p : row.presses) {
            QStringList texts;
            int buttons = 0;
            // The texts have to be collected here, while the dialog is up, because the caller
            // never holds the dialog and gets only an int once run() returns.
            const int result = runAndPress(row.run, QString::fromUtf8(p.which), [&](QDialog *d) {
                texts = textsOf(d);
                buttons = d->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly).size();
            });
            EXPECT_EQ(result, p.result) << row.name << " / " << p.which;
            for (const QString &t : row.texts)
                EXPECT_TRUE(texts.contains(t)) << row.name << ": " << t.toStdString();
            // filter() keeps every text that contains the word, not just equal ones, so this alert
            // may show no cancel choice in any wording that includes it.
            if (QLatin1String(row.name) == QLatin1String("other device"))
                EXPECT_EQ(texts.filter(QStringLiteral("取消")).size(), 0);
        }
    }
}

TEST_F(Prompts, ScheduledShowTimeAndTitleAreFormatted)
{
    struct Row {
        QString time;
        QString shown;
    };
    // The dashes of the date become year, month and day signs, and a fourth colon part is dropped,
    // so 20:30:00:99 shows as 20:30:00. Digits are not padded: 2024-5-1 keeps its single 5 and 1.
    // Text without dashes passes through with only the suffix added, and an empty time leaves the
    // suffix alone. The last row holds QString::arg placeholders as input; chained arg() calls
    // would replace them again and garble the result.
    const Row rows[] = {
        {"2024-05-01 20:30:00", "2024年05月01日 20:30:00开播"},
        {"2024-05-01 20:30:00:99", "2024年05月01日 20:30:00开播"},
        {"2024-05-01 20:30", "2024年05月01日 20:30开播"},
        {"2024-05-01 20", "2024年05月01日 20开播"},
        {"2024-5-1", "2024年5月1日开播"},
        {"", "开播"},
        {"明天 晚上", "明天 晚上开播"},
        {"%1-%2-%3", "%1年%2月%3日开播"},
    };
    for (const Row &r : rows) {
        UIOrderedLiveTip tip(nullptr, QStringLiteral("标题"), r.time);
        EXPECT_EQ(tip.timeText(), r.shown) << r.time.toStdString();
    }
    // Sixty full-width characters at 16 px take about 960 px, far more than the 352 px allowed, so
    // the title has to be cut and end in an ellipsis.
    const QString longTitle = QString(60, QChar(0x957F));
    UIOrderedLiveTip tip(nullptr, longTitle, QString());
    EXPECT_TRUE(tip.titleText().endsWith(QChar(0x2026)));
    QLabel probe;
    probe.setStyleSheet(QStringLiteral("QLabel { color: white; font-size:16px; }"));
    // A style sheet's font reaches a widget only when it is polished, which normally happens on
    // show. Without this call the width would be measured with the default font.
    probe.ensurePolished();
    EXPECT_LE(QFontMetrics(probe.font()).horizontalAdvance(tip.titleText()), 352);
}

TEST_F(Prompts, LiveSummaryFormatsItsFiguresAndNeverShowsNegatives)
{
    struct Row {
        qint64 seconds, hot, likes;
        const char *tip;
        qint64 gift;
        const char *duration, *hotText, *likesText, *tipShown, *giftShown;
    };
    // 3725 s is 1 h, 2 min and 5 s, shown as 01:02:05. Hours do not wrap into days, so 360000 s
    // gives 100:00:00. Each negative figure is shown as zero, and the negative money text becomes
    // 0.00 with its two decimals.
    const Row rows[] = {
        {0, 0, 0, "0.00", 0, "00:00:00", "0", "0", "0.00", "0"},
        {3725, 80562, 8640, "174", 800, "01:02:05", "80562", "8640", "174", "800"},
        {360000, 1, 2, "1.50", 3, "100:00:00", "1", "2", "1.50", "3"},
        {-5, -1, -7, "-3.00", -9, "00:00:00", "0", "0", "0.00", "0"},
    };
    for (const Row &r : rows) {
        UILiveDetail detail(nullptr);
        detail.setDetail(r.seconds, r.hot, r.likes, QString::fromUtf8(r.tip), r.gift);
        Ui::LiveDetail *f = detail.form();
        EXPECT_EQ(f->lblDurationValue->text(), QString::fromUtf8(r.duration));
        EXPECT_EQ(f->lblHotValue->text(), QString::fromUtf8(r.hotText));
        EXPECT_EQ(f->lblLikeValue->text(), QString::fromUtf8(r.likesText));
        EXPECT_EQ(f->lblMoneyValue->text(),
                  QStringLiteral("<font style='font-size:16px;'>¥ </font><font style='font-size:22px;font-family:DIN "
                                 "Alternate;'>%1</font>").arg(QString::fromUtf8(r.tipShown)));
        EXPECT_EQ(f->lblGiftValue->text(),
                  QStringLiteral("<font style='font-size:22px;font-family:DIN Alternate;'>%1</font><font "
                                 "style='font-size:16px;'> Zorbit</font>").arg(QString::fromUtf8(r.giftShown)));
    }

    // Mirrored columns: likes on the right, duration on the left; one title however
    // often the figures are set.
    UILiveDetail detail(nullptr);
    detail.setDetail(10, 1, 2, QStringLiteral("0.00"), 0);
    // Set a second time on purpose: a title label added on each call would be counted twice below.
    detail.setDetail(20, 1, 2, QStringLiteral("0.00"), 0);
    // The layout gives the labels their positions when the dialog is shown and its events are
    // handled; before that the x values compared below would mean nothing.
    detail.show();
    QCoreApplication::processEvents();
    Ui::LiveDetail *f = detail.form();
    // mapTo converts each label's origin to the dialog's coordinates, since the labels may sit in
    // different parent widgets and their own x values could not be compared.
    EXPECT_LT(f->lblDurationValue->mapTo(&detail, QPoint()).x(), f->lblHotValue->mapTo(&detail, QPoint()).x());
    EXPECT_LT(f->lblHotValue->mapTo(&detail, QPoint()).x(), f->lblLikeValue->mapTo(&detail, QPoint()).x());
    int titles = 0;
    // Each comparison adds 1 when true, so titles is the number of labels that carry exactly this
    // text.
    for (QLabel *l : detail.findChildren<QLabel *>())
        titles += l->text() == QStringLiteral("直播已结束");
    EXPECT_EQ(titles, 1);
    EXPECT_EQ(runAndPress([&] { return detail.exec(); }, kClose), 0);
}

TEST_F(Prompts, TickedBoxesAreReadAfterEveryWayOut)
{
    UISwitchScenePrompt scene(nullptr);
    scene.checkBox()->setChecked(true);
    // Closing gives 0, the same as without the tick, so a caller has to ask dontShowAgain()
    // separately. The dialog lives on the stack and can still be read after exec() has returned.
    EXPECT_EQ(runAndPress([&] { return scene.exec(); }, kClose), 0);
    EXPECT_TRUE(scene.dontShowAgain());
    UIDirectorPrompt director(nullptr);
    // Still false although the other prompt's box was just ticked: a new prompt starts unticked
    // and does not take over that state.
    EXPECT_FALSE(director.dontShowAgain());
    director.checkBox()->setChecked(true);
    EXPECT_EQ(runAndPress([&] { return director.exec(); }, "取消"), 0);
    EXPECT_TRUE(director.dontShowAgain());
}
