/*
 * Checks the layout of UIMessageBox and the result of its modal loop for a table of prompts, and
 * that its text is shown without interpreting markup. For every prompt, LayoutAndResults builds
 * one box per way of closing it, compares geometry, texts and buttons before the box is shown,
 * then hands it to execAndClick(). The primary button has to give 1, the secondary and the close
 * button 0.
 */
#include "ui/kit/UIMessageBox.h"

#include "ui/kit/UIImageButton.h"

#include "KitAssets.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

enum class Click { Main, Slave, Close };

// The texts are UTF-8, and an empty one means the box has no such button. labels runs from top to
// bottom and may be shorter than lines, but not longer, since the test looks up a line for each
// label.
struct PromptCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    QStringList lines;
    const char *mainText;
    const char *slaveText;
    QSize size;
    QList<QRect> labels;
    QRect main;  // null: no primary button
    QRect slave; // null: no secondary button
};

QList<QLabel *> lineLabels(const UIMessageBox &box)
{
    // Direct children only, so a label nested in another widget is not taken for a line. They come
    // in child order; sorting by y makes index i the i-th line on screen.
    QList<QLabel *> labels = box.findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    std::sort(labels.begin(), labels.end(), [](QLabel *a, QLabel *b) { return a->y() < b->y(); });
    return labels;
}

// Runs exec() and clicks the given button once the box is up; the exec() result.
int execAndClick(UIMessageBox &box, Click which)
{
    // Queued before exec(), which blocks: the timer fires once the dialog's own event loop runs.
    // With the box as context, the call is dropped if the box is gone.
    QTimer::singleShot(0, &box, [&box, which] {
        QAbstractButton *button = which == Click::Main    ? static_cast<QAbstractButton *>(box.mainButton())
                                  : which == Click::Slave ? static_cast<QAbstractButton *>(box.slaveButton())
                                                          : box.closeButton();
        // Without a button to click, exec() would not return. -99 is no expected result, so the
        // test fails instead of hanging.
        if (!button) {
            box.done(-99);
            return;
        }
        // keys first: none of them may end the dialog
        for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
            QTest::keyClick(&box, Qt::Key(key));
        QTest::mouseClick(button, Qt::LeftButton);
    });
    return box.exec();
}

} // namespace

class MessageBoxPrompt : public ::testing::TestWithParam<PromptCase>
{
protected:
    static void SetUpTestSuite() { kittest::setUpLikeTheProgram(); }
};

TEST_P(MessageBoxPrompt, LayoutAndResults)
{
    const PromptCase &c = GetParam();
    const QString mainText = QString::fromUtf8(c.mainText);
    const QString slaveText = QString::fromUtf8(c.slaveText);
    struct Run { Click click; int result; };
    // The close button is there in every case, so even a prompt without buttons gets one run; one
    // with both buttons gets three.
    QList<Run> runs{{Click::Close, 0}};
    if (!mainText.isEmpty())
        runs << Run{Click::Main, 1};
    if (!slaveText.isEmpty())
        runs << Run{Click::Slave, 0};

    for (const Run &run : runs) {
        // A fresh box each time, because the previous one was ended by its click.
        UIMessageBox box(nullptr, c.lines, mainText, slaveText);
        EXPECT_EQ(box.size(), c.size);
        // The same for every height: 337 + 26 = 363, which leaves 15 pixels to the right edge, as
        // at the top.
        EXPECT_EQ(box.closeButton()->geometry(), QRect(337, 15, 26, 26));
        EXPECT_EQ(box.closeButton()->imagePath(), QStringLiteral("images:close#4.png"));

        const QList<QLabel *> labels = lineLabels(box);
        // Has to stop the test here, since the loop below indexes both lists.
        ASSERT_EQ(labels.size(), c.labels.size());
        for (int i = 0; i < labels.size(); ++i) {
            EXPECT_EQ(labels[i]->geometry(), c.labels[i]) << "line " << i;
            EXPECT_EQ(labels[i]->text(), c.lines.at(i));
            EXPECT_EQ(labels[i]->textFormat(), Qt::PlainText);
        }
        EXPECT_EQ(box.mainButton() != nullptr, !c.main.isNull());
        EXPECT_EQ(box.slaveButton() != nullptr, !c.slave.isNull());
        if (box.mainButton()) {
            EXPECT_EQ(box.mainButton()->geometry(), c.main);
            // The style sheet picks the button's look by this property.
            EXPECT_EQ(box.mainButton()->property("class").toString(), QStringLiteral("DialogMain"));
            EXPECT_EQ(box.mainButton()->text(), mainText);
        }
        if (box.slaveButton()) {
            EXPECT_EQ(box.slaveButton()->geometry(), c.slave);
            EXPECT_EQ(box.slaveButton()->property("class").toString(), QStringLiteral("DialogSlave"));
        }
        EXPECT_EQ(execAndClick(box, run.click), run.result) << "click " << int(run.click);
    }
}

// Two buttons fill the width as 65 + 116 + 16 + 116 + 65 = 378; a single one, of either kind, is
// centred at (378 - 116) / 2 = 131. Against one line, two lines make the box 30 pixels taller and
// move the buttons down by as much, from 92 to 122, while the lines themselves are 27 apart. A
// third line is dropped, and a box without lines has the height of two.
INSTANTIATE_TEST_SUITE_P(Prompts, MessageBoxPrompt, ::testing::Values(
    PromptCase{"OneLineTwoButtons", {QStringLiteral("当前热度12，是否结束直播？")}, "确认", "取消",
               QSize(378, 178), {QRect(0, 41, 378, 27)}, QRect(197, 92, 116, 40), QRect(65, 92, 116, 40)},
    PromptCase{"TwoLinesTwoButtons",
               {QStringLiteral("当前存在临近开播的预告场次，仍"), QStringLiteral("要开启普通直播吗？")},
               "仍要开播", "我再想想", QSize(378, 208), {QRect(0, 42, 378, 27), QRect(0, 69, 378, 27)},
               QRect(197, 122, 116, 40), QRect(65, 122, 116, 40)},
    PromptCase{"ThreeLinesShowTwo", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, "OK", "",
               QSize(378, 208), {QRect(0, 42, 378, 27), QRect(0, 69, 378, 27)}, QRect(131, 122, 116, 40),
               QRect()},
    PromptCase{"OnlyPrimary", {QStringLiteral("您已在其他设备开播。")}, "确定", "", QSize(378, 178),
               {QRect(0, 41, 378, 27)}, QRect(131, 92, 116, 40), QRect()},
    PromptCase{"OnlySecondary", {QStringLiteral("x")}, "", "取消", QSize(378, 178), {QRect(0, 41, 378, 27)},
               QRect(), QRect(131, 92, 116, 40)},
    PromptCase{"NoLinesNoButtons", {}, "", "", QSize(378, 208), {}, QRect(), QRect()}),
    [](const ::testing::TestParamInfo<PromptCase> &caseInfo) { return std::string(caseInfo.param.name); });

TEST(MessageBoxText, MarkupInOutsideTextIsShownAsWritten)
{
    // Called here because this test is outside the fixture that does it for the prompts.
    kittest::setUpLikeTheProgram();
    const QString reason = QStringLiteral("<img src=x><b>违规</b>");
    UIMessageBox box(nullptr, {reason}, QStringLiteral("确定"), QString());
    // With one line given, the first label found is that line.
    QLabel *label = box.findChild<QLabel *>();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), reason);
}
