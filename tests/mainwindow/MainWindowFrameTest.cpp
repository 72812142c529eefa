// The main window's frame in the running studio: its smallest size, the show title
// edit, the keys it ignores, the agreement row, the form's fixed layout and the
// caption of the frameless title bar.
#include "StudioHarness.h"
#include "TestSupport.h"

#include "StudioWidgets.h"

#include "account/UserInfoManager.h"
#include "app/Application.h"
#include "config/AppConfig.h"
#include "mainwindow/UIMainWindow.h"
#include "ui/kit/Toast.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The studio starts with the agreement unticked, so that the box is seen to follow
// the stored choice rather than the form's default.
const bool prepared = testsupport::prepareStudio([] {
    AppConfig::instance()->setValue(QStringLiteral("App/agreeLicense"), false);
    AppConfig::instance()->sync();
});

const testsupport::StudioWidgets *form()
{
    return testsupport::studioForm();
}

// Takes the text of the first visible toast under the header, so an empty string means that no
// toast is showing. Hidden toasts are passed over, because a Toast object can outlive its time on
// screen.
QString titleToastText()
{
    for (Toast *toast : form()->header->findChildren<Toast *>()) {
        if (toast->isVisible())
            return toast->label()->text();
    }
    return QString();
}

// Called between steps so that a toast left from an earlier one cannot satisfy the next check of
// titleToastText().
void hideTitleToasts()
{
    for (Toast *toast : form()->header->findChildren<Toast *>())
        toast->hideToast();
}

// The edit is open when the field is enabled and its button hidden; both are checked, since the
// keys that follow need an enabled field. An ASSERT here leaves this helper but not the test that
// called it.
void startTitleEdit()
{
    QTest::mouseClick(form()->modifyTitle, Qt::LeftButton);
    ASSERT_TRUE(form()->title->isEnabled());
    ASSERT_TRUE(form()->modifyTitle->isHidden());
}

// Return goes to the field itself, not to the window, and ends the edit that startTitleEdit()
// opened.
void finishTitleEdit()
{
    QTest::keyClick(form()->title, Qt::Key_Return);
    ASSERT_FALSE(form()->title->isEnabled());
    ASSERT_FALSE(form()->modifyTitle->isHidden());
}

// The title as the edit shows it when an edit starts: the whole show title.
QString currentTitle()
{
    // Opens and closes an edit of its own, so it must not be called while one is open: the button
    // that startTitleEdit() clicks is hidden then.
    startTitleEdit();
    const QString text = form()->title->text();
    finishTitleEdit();
    return text;
}

// The text is typed key by key over the selected old title, so it passes the same checks as a
// user's typing. Like currentTitle(), it needs the edit to be closed at the start.
void setTitle(const QString &title)
{
    startTitleEdit();
    form()->title->selectAll();
    QTest::keyClicks(form()->title, title);
    finishTitleEdit();
}

} // namespace

// The size is capped at 1330 x 734 and otherwise shrinks in that ratio to fit the tighter side. At
// 1280 x 720 the width decides: 1280 * 734 / 1330 = 706.4, giving 706. At 1366 x 728 the height
// decides: 728 * 1330 / 734 = 1319.1, giving 1319. At 1329 x 2000 one missing pixel of width
// already costs one of height.
TEST(MainWindowFrame, MinimumSizeKeepsTheAspectOnSmallScreens)
{
    const struct {
        QSize available;
        QSize minimum;
    } cases[] = {
        {{1280, 720}, {1280, 706}},  {{1366, 728}, {1319, 728}},  {{1330, 734}, {1330, 734}},
        {{1920, 1080}, {1330, 734}}, {{1329, 2000}, {1329, 733}}, {{3000, 700}, {1268, 700}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mainWindowMinimumSize(c.available), c.minimum) << c.available.width() << "x" << c.available.height();

    UIMainWindow *window = testsupport::studioWindow();
    ASSERT_NE(window, nullptr);
    // Computed from the screen the test runs on, so the check holds whatever that screen's size.
    const QSize expected = mainWindowMinimumSize(QGuiApplication::primaryScreen()->availableSize());
    EXPECT_EQ(window->minimumSize(), expected);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillon"));
}

TEST(MainWindowFrame, TitleKeepsFortyCharacters)
{
    startTitleEdit();
    form()->title->clear();
    const QString forty = QString(40, QLatin1Char('a'));
    QTest::keyClicks(form()->title, forty);
    // The fortieth character must still pass silently; the forty-first is dropped and raises the
    // toast.
    EXPECT_EQ(titleToastText(), QString());
    QTest::keyClicks(form()->title, QStringLiteral("b"));
    EXPECT_EQ(form()->title->text(), forty);
    EXPECT_EQ(titleToastText(), QStringLiteral("最多可输入40字符"));
    finishTitleEdit();
    hideTitleToasts();
    // Read back through a fresh edit, which shows that the title was kept and not merely left
    // standing in the field.
    EXPECT_EQ(currentTitle(), forty);
}

TEST(MainWindowFrame, TitleRefusesEmojiAndBlank)
{
    setTitle(QStringLiteral("Friday night"));
    ASSERT_EQ(currentTitle(), QStringLiteral("Friday night"));

    startTitleEdit();
    QApplication::clipboard()->setText(QStringLiteral("好") + QString::fromUcs4(U"\U0001F600"));
    // Moves the cursor to the end without selecting, so the paste would append. The refusal covers
    // the whole paste: the ordinary character in front of the emoji is not inserted either.
    form()->title->end(false);
    form()->title->paste();
    EXPECT_EQ(form()->title->text(), QStringLiteral("Friday night"));
    EXPECT_EQ(titleToastText(), QStringLiteral("标题不能包含表情"));
    finishTitleEdit();
    hideTitleToasts();

    // Blank text can be typed, but finishing the edit with it shows the toast and brings back the
    // previous title.
    startTitleEdit();
    form()->title->selectAll();
    QTest::keyClicks(form()->title, QStringLiteral("   "));
    finishTitleEdit();
    EXPECT_EQ(titleToastText(), QStringLiteral("名称不能为空"));
    hideTitleToasts();
    EXPECT_EQ(currentTitle(), QStringLiteral("Friday night"));

    int pos = 0;
    QString empty;
    NoEmojiValidator validator(nullptr);
    // Empty text is acceptable to the validator, so the field can be cleared while typing; blank
    // titles are refused when the edit ends.
    EXPECT_EQ(validator.validate(empty, pos), QValidator::Acceptable);
    // Samples from separate ranges, among them the zero-width joiner and a regional indicator. The
    // last two lie above U+FFFF and so arrive in the QString as surrogate pairs, which a check of
    // single UTF-16 units would miss.
    for (const char32_t cp : {U'\u00A9', U'\u2B1C', U'\u200D', U'\U0001F1E6', U'\U0001FA70'}) {
        QString text = QStringLiteral("a") + QString::fromUcs4(&cp, 1);
        EXPECT_EQ(validator.validate(text, pos), QValidator::Invalid) << uint(cp);
    }
    QString plain = QStringLiteral("今晚 8 点");
    EXPECT_EQ(validator.validate(plain, pos), QValidator::Acceptable);
}

TEST(MainWindowFrame, DefaultTitleFollowsTheNickname)
{
    UserInfoManager *users = testsupport::studio()->userInfoManager();
    ASSERT_NE(users, nullptr);
    UserInfo *info = users->userInfo();
    ASSERT_NE(info, nullptr);
    const QString kept = info->nickName;

    // The stored name and the signal's argument are changed together, so the test does not depend
    // on which of them the form reads. An empty nickname gives the XXX placeholder in the title
    // but leaves the name label empty.
    info->nickName.clear();
    emit users->nameUpdated(QString());
    EXPECT_EQ(form()->title->text(), QStringLiteral("XXX的直播"));
    EXPECT_EQ(form()->name->text(), QString());

    info->nickName = QStringLiteral("阿青");
    emit users->nameUpdated(info->nickName);
    EXPECT_EQ(form()->title->text(), QStringLiteral("阿青的直播"));
    EXPECT_EQ(form()->name->text(), QStringLiteral("阿青"));

    // Puts the nickname back for whatever runs next in the same studio. The checks above are
    // EXPECTs, so this is reached even when one fails.
    info->nickName = kept;
    emit users->nameUpdated(kept);
}

TEST(MainWindowFrame, EscapeAndReturnDoNothing)
{
    testsupport::dismissStartupPrompts();
    UIMainWindow *window = testsupport::studioWindow();
    QList<QPushButton *> buttons = window->findChildren<QPushButton *>();
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (QPushButton *b : buttons)
        spies.push_back(std::make_unique<QSignalSpy>(b, &QPushButton::clicked));
    // By default a QDialog closes on Escape and clicks its default button on Return or Enter. The
    // spies on the buttons and on finished() catch either reaction, and must exist before the keys
    // are sent.
    QSignalSpy finished(window, &QDialog::finished);

    for (const int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(window, Qt::Key(key));
    QApplication::processEvents();

    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(finished.count(), 0);
    for (size_t i = 0; i < spies.size(); ++i)
        EXPECT_EQ(spies[i]->count(), 0) << buttons[int(i)]->objectName().toStdString();
}

TEST(MainWindowFrame, AgreementBoxFollowsTheSettingAndTheLabel)
{
    EXPECT_FALSE(form()->chkLicense->isChecked());
    EXPECT_EQ(form()->lblAgree->text(), QStringLiteral("同意"));
    EXPECT_TRUE(form()->lblLicense->text().contains(QStringLiteral("/s/m/agreement/live_stream_service.html")));
    EXPECT_TRUE(form()->lblLicense->text().contains(QStringLiteral("《Miravo直播服务协议》")));
    EXPECT_TRUE(form()->lblLicense->text().contains(QStringLiteral("rgba(120, 182, 255, 204)")));

    // A click on the label stands for a click on the box. Each stored value is read with the
    // opposite of the expected value as its default, so a missing key fails the check.
    QTest::mouseClick(form()->lblAgree, Qt::LeftButton);
    EXPECT_TRUE(form()->chkLicense->isChecked());
    EXPECT_TRUE(AppConfig::instance()->value(QStringLiteral("App/agreeLicense"), false).toBool());
    QTest::mouseClick(form()->lblAgree, Qt::LeftButton);
    EXPECT_FALSE(form()->chkLicense->isChecked());
    EXPECT_FALSE(AppConfig::instance()->value(QStringLiteral("App/agreeLicense"), true).toBool());

    // Hovering the link brightens it; leaving the row dims it again.
    QEvent enter(QEvent::Enter);
    // sendEvent() delivers at once, so the text can be checked on the next line without waiting.
    // Only the alpha of the link's colour changes, from 204 to 255.
    QApplication::sendEvent(form()->lblLicense, &enter);
    EXPECT_TRUE(form()->lblLicense->text().contains(QStringLiteral("rgba(120, 182, 255, 255)")));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(form()->lblLicense, &leave);
    EXPECT_TRUE(form()->lblLicense->text().contains(QStringLiteral("rgba(120, 182, 255, 204)")));
}

TEST(MainWindowFrame, FormPanelsAndAgreementRow)
{
    EXPECT_EQ(form()->leftPanel->width(), 266);
    EXPECT_EQ(form()->rightPanel->width(), 266);
    EXPECT_EQ(form()->streamPages->currentWidget(), form()->scenePage);
    EXPECT_EQ(form()->thirdPartyTab->tabText(0), QStringLiteral("第三方推流直播"));
    EXPECT_EQ(form()->thirdPartyTab->tabText(1), QStringLiteral("拉流直播"));
    EXPECT_EQ(form()->tools->height(), 196);
    EXPECT_EQ(form()->liveDisplay->parentWidget(), form()->displayBg);
    EXPECT_EQ(form()->editDisplay->parentWidget(), form()->displayBg);

    // Left to right: stretch, box, 6 px, "同意", the link.
    QWidget *row = form()->widget_2;
    const int box = form()->chkLicense->geometry().right();
    const QRect agree = form()->lblAgree->geometry();
    const QRect link = form()->lblLicense->geometry();
    EXPECT_GT(form()->chkLicense->x(), row->width() / 2);
    // QRect::right() is the last column inside the rectangle, hence the extra 1: a box ending at
    // column 99 and a label starting at 106 leave 6 free columns.
    EXPECT_EQ(agree.left() - box - 1, 6);
    EXPECT_EQ(link.left(), agree.right() + 1);
    EXPECT_EQ(link.right(), row->width() - 1);
}

TEST(MainWindowFrame, CaptionDoubleClickTogglesMaximized)
{
    testsupport::dismissStartupPrompts();
    UIMainWindow *window = testsupport::studioWindow();
    window->showNormal();
    ASSERT_TRUE(testsupport::waitFor([window] { return !window->isMaximized(); }));

    // The free strip: right of the left button group, left of the right one.
    const int left = form()->updateTips->isVisible()
        ? form()->updateTips->mapTo(window, QPoint(form()->updateTips->width(), 0)).x()
        : form()->mode->mapTo(window, QPoint(form()->mode->width(), 0)).x();
    const int right = form()->feedback->mapTo(window, QPoint(0, 0)).x();
    // Room for the click point, which lies 10 px into the strip.
    ASSERT_LT(left + 20, right);
    const QPoint strip(left + 10, form()->titleBar->height() / 2);
    // QTest sends the click straight to the widget it is given, so the deepest child under the
    // point is looked up, as for a real click; where there is none, the window takes it.
    QWidget *target = window->childAt(strip) ? window->childAt(strip) : window;

    QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(window, strip));
    // Waits because the window system may apply the new state some time after the click.
    EXPECT_TRUE(testsupport::waitFor([window] { return window->isMaximized(); }));
    QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(window, strip));
    EXPECT_TRUE(testsupport::waitFor([window] { return !window->isMaximized(); }));

    // The right-hand group, here its separator line, is no caption.
    QTest::mouseDClick(form()->line_1, Qt::LeftButton, Qt::NoModifier, form()->line_1->rect().center());
    QApplication::processEvents();
    EXPECT_FALSE(window->isMaximized());
}

TEST(MainWindowFrame, ShownStudioIsNotBlank)
{
    testsupport::dismissStartupPrompts();
    UIMainWindow *window = testsupport::studioWindow();
    ASSERT_TRUE(window->isVisible());
    QApplication::processEvents();
    // Grabs the window from the screen, so the check sees what is really displayed. A flat fill
    // would give a single colour; sampling each fourth pixel both ways, one in sixteen, is enough
    // to tell them apart.
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4) {
        for (int x = 0; x < shot.width(); x += 4)
            colours.insert(shot.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 50);
}
