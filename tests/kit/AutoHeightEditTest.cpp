// The address edit: what typing, pasting and composing may insert, and how high
// the field grows (offscreen; the real clipboard runs in AddressPasteTest).
#include "ui/kit/AutoHeightEdit.h"
#include "ui/kit/Toast.h"

#include "KitAssets.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace {

// Puts the edit into a window that is really shown and exposed, because focus, wrapping and scroll
// bars depend on a live layout. The edit is a child of the host, which deletes it, so a test must
// not delete it itself.
struct AddressEdit : ::testing::Test
{
    static void SetUpTestSuite() { kittest::setUpLikeTheProgram(); }
    void SetUp() override
    {
        host.resize(400, 300);
        edit = new AutoHeightEdit(&host);
        edit->setStyleSheet(QStringLiteral("QPlainTextEdit { padding: 4px 8px; font-size: 14px; border: none; }"));
        edit->setGeometry(10, 10, 300, 36);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        edit->setFocus();
    }
    // Height of n text lines: the first counts with the font's height, and each further one adds
    // the line spacing. With a height of 16 and a spacing of 18, three lines give 16 + 2 * 18 =
    // 52.
    int lineHeightFor(int n) const
    {
        const QFontMetrics m(edit->font());
        return m.height() + (n - 1) * m.lineSpacing();
    }
    QWidget host;
    AutoHeightEdit *edit = nullptr;
};

} // namespace

TEST_F(AddressEdit, KeyTable)
{
    struct Case { const char *name; int key; const char16_t *text; Qt::KeyboardModifiers mods; const char16_t *after; };
    const Case cases[] = {
        {"letter", Qt::Key_A, u"a", Qt::NoModifier, u"rtmp://a"},
        {"slash", Qt::Key_Slash, u"/", Qt::NoModifier, u"rtmp:///"},
        {"space", Qt::Key_Space, u" ", Qt::NoModifier, u"rtmp://"},
        {"tab", Qt::Key_Tab, u"\t", Qt::NoModifier, u"rtmp://"},
        {"chinese", Qt::Key_unknown, u"中", Qt::NoModifier, u"rtmp://"},
        {"return", Qt::Key_Return, u"\r", Qt::NoModifier, u"rtmp://"},
        {"enter", Qt::Key_Enter, u"\r", Qt::KeypadModifier, u"rtmp://"},
        {"backspace", Qt::Key_Backspace, u"\b", Qt::NoModifier, u"rtmp:/"},
        {"select all then delete", Qt::Key_A, u"", Qt::ControlModifier, u""},
    };
    for (const Case &c : cases) {
        edit->setPlainText(QStringLiteral("rtmp://"));
        edit->moveCursor(QTextCursor::End);
        // The event is built by hand because a row needs its own text next to the key code, as
        // with the Chinese character, which has no key of its own.
        QKeyEvent press(QEvent::KeyPress, c.key, c.mods, QString::fromUtf16(c.text));
        QApplication::sendEvent(edit, &press);
        // The only row with Control is select all. The Delete that follows proves that the
        // selection was made, since it empties the field.
        if (c.mods & Qt::ControlModifier)
            QTest::keyClick(edit, Qt::Key_Delete);
        EXPECT_EQ(edit->toPlainText(), QString::fromUtf16(c.after)) << c.name;
        // A line break would start a second block, so this catches a Return that slipped through
        // as a paragraph.
        EXPECT_EQ(edit->document()->blockCount(), 1) << c.name;
    }
}

// Refused characters are dropped one by one here and the rest is kept: "key中1 2" leaves "key12". A
// paste with such characters is refused as a whole instead.
TEST_F(AddressEdit, InputMethodCommitsPassTheSameFilter)
{
    struct Case { const char16_t *commit; const char16_t *after; };
    const Case cases[] = {{u"abc", u"abc"}, {u"中文", u""}, {u"key中1 2", u"key12"}};
    for (const Case &c : cases) {
        edit->clear();
        QInputMethodEvent preedit(QStringLiteral("zhong"), {});
        QApplication::sendEvent(edit, &preedit);
        QInputMethodEvent commit;
        commit.setCommitString(QString::fromUtf16(c.commit));
        QApplication::sendEvent(edit, &commit);
        EXPECT_EQ(edit->toPlainText(), QString::fromUtf16(c.after)) << QString::fromUtf16(c.commit).toStdString();
    }
}

// White space at the ends is trimmed and does not count as refused, but a space or line break
// inside the text does. An empty clipboard inserts nothing and brings no notice.
TEST_F(AddressEdit, PasteOfRefusedCharactersIsRefusedWithANotice)
{
    struct Case { const char16_t *clip; const char16_t *after; bool notice; };
    const Case cases[] = {
        {u"rtmp://push.example/live", u"rtmp://push.example/live", false},
        {u"  rtmp://push.example/live\n", u"rtmp://push.example/live", false},
        {u"rtmp://push.example/live key123", u"", true},
        {u"rtmp://推流.example/live", u"", true},
        {u"line1\nline2", u"", true},
        {u"", u"", false},
    };
    QClipboard *clipboard = QGuiApplication::clipboard();
    for (const Case &c : cases) {
        const QString clip = QString::fromUtf16(c.clip);
        edit->clear();
        // Removes the notice of the row before, which would otherwise be found again below.
        // Deleting a null pointer does nothing, so the first row needs no check.
        delete host.findChild<Toast *>();
        clipboard->setText(clip);
        // On some platforms the clipboard changes with a delay, and pasting too early would insert
        // the text of the previous row.
        ASSERT_TRUE(QTest::qWaitFor([&] { return clipboard->text() == clip; }, 3000));
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(edit->toPlainText(), QString::fromUtf16(c.after)) << clip.toStdString();
        auto *toast = host.findChild<Toast *>();
        EXPECT_EQ(toast && toast->isVisible(), c.notice) << clip.toStdString();
        if (c.notice) {
            EXPECT_EQ(toast->label()->text(), AutoHeightEdit::refusedPasteNotice());
        }
    }
}

TEST_F(AddressEdit, HeightFollowsTheLinesUpToTheMaximum)
{
    edit->setMaxLines(3);
    // What the field needs beyond one line of text, measured once so that the later heights hold
    // for whatever padding and border the style sheet gives.
    const int chrome = edit->height() - lineHeightFor(1);
    EXPECT_GE(chrome, 2 * edit->frameWidth());
    const QString oneLine = QStringLiteral("rtmp://a");
    edit->setPlainText(oneLine);
    EXPECT_EQ(edit->height(), lineHeightFor(1) + chrome);
    EXPECT_FALSE(edit->overlayBar()->isVisible());

    // There is no space to break at, so the 400 letters wrap wherever the width of 300 px ends.
    // The assertion makes sure that this gives more lines than the maximum of three.
    edit->setPlainText(QString(400, QLatin1Char('k')));
    ASSERT_GE(edit->lineCount(), 4);
    EXPECT_EQ(edit->height(), lineHeightFor(3) + chrome);
    EXPECT_TRUE(edit->overlayBar()->isVisible());
    EXPECT_EQ(edit->overlayBar()->width(), 22);
    // The bar is 22 px wide but starts 20 px before the inner edge of the frame, so it reaches 2
    // px beyond that edge.
    EXPECT_EQ(edit->overlayBar()->x(), edit->width() - edit->frameWidth() - 20);
    EXPECT_EQ(edit->overlayBar()->objectName(), QStringLiteral("autoHeightEdit"));
    // A plain text edit scrolls by lines, not pixels: with seven lines and three of them shown,
    // the last scroll position is 4.
    EXPECT_EQ(edit->verticalScrollBar()->maximum(), edit->lineCount() - 3);

    edit->setPlainText(oneLine);
    EXPECT_FALSE(edit->overlayBar()->isVisible());
    EXPECT_EQ(edit->height(), lineHeightFor(1) + chrome);
}

// Runs each style sheet with one, two and three lines, because uneven padding or a thick border
// could make the computed height too small for the last line.
TEST_F(AddressEdit, LastShownLineIsNotClipped)
{
    const char *sheets[] = {
        "QPlainTextEdit { padding: 4px 8px; font-size: 14px; border: none; }", // the main window's fields
        "",
        "QPlainTextEdit { padding: 8px 4px; font-size: 14px; border: none; }",
        "QPlainTextEdit { border: 3px solid gray; padding: 0px; }",
    };
    for (const char *sheet : sheets) {
        edit->setStyleSheet(QString::fromLatin1(sheet));
        for (int lines : {1, 2, 3}) {
            edit->setMaxLines(lines);
            edit->setPlainText(QString(300, QLatin1Char('k')));
            ASSERT_GT(edit->lineCount(), lines);
            edit->verticalScrollBar()->setValue(0);
            QApplication::processEvents();
            const QTextBlock block = edit->document()->firstBlock();
            // The text has no line break, so all wrapped lines lie in the first block. With the
            // scroll bar at 0, index lines - 1 is the last one that should be visible.
            const QTextLine line = block.layout()->lineAt(lines - 1);
            QTextCursor cursor(edit->document());
            cursor.setPosition(block.position() + line.textStart());
            // the cursor's rectangle spans the line, in viewport coordinates
            const QRect shown = edit->cursorRect(cursor);
            // bottom() is the last row inside the rectangle, so it has to be smaller than the
            // viewport's height and not merely equal to it.
            EXPECT_LT(shown.bottom(), edit->viewport()->height()) << sheet << " lines " << lines;
            EXPECT_GE(shown.height(), int(line.height())) << sheet;
        }
    }
    // Where the frame is as high as it is wide the field keeps its designed height.
    edit->setStyleSheet(QString::fromLatin1(sheets[0]));
    edit->setMaxLines(3);
    edit->setPlainText(QStringLiteral("rtmp://a"));
    EXPECT_EQ(edit->height(), lineHeightFor(1) + 2 * edit->frameWidth());
}

TEST_F(AddressEdit, ElidedShowsExactlyMaxLinesWithoutABar)
{
    edit->setMaxLines(3);
    edit->setElided(true);
    const int chrome = edit->height() - lineHeightFor(1);
    edit->setPlainText(QString(400, QLatin1Char('k')));
    EXPECT_GE(edit->lineCount(), 4);
    EXPECT_EQ(edit->height(), lineHeightFor(3) + chrome);
    EXPECT_FALSE(edit->overlayBar()->isVisible());
    // A range of 0 means that the hidden lines cannot be scrolled to either, by wheel or by
    // cursor. Grabbing the widget afterwards runs its painting with text that has to be cut off.
    EXPECT_EQ(edit->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(edit->grab().isNull());
}

TEST_F(AddressEdit, ReadOnlyClass)
{
    edit->setReadOnly(true);
    EXPECT_TRUE(edit->isReadOnly());
    // The property is there for style sheets to select on, and it has to become empty again when
    // the field is editable.
    EXPECT_EQ(edit->property("class").toString(), QStringLiteral("readonly"));
    edit->setReadOnly(false);
    EXPECT_EQ(edit->property("class").toString(), QString());
}

TEST_F(AddressEdit, MaskedKeyNeverReachesTheScreenOrTheClipboard)
{
    edit->setPlainText(QStringLiteral("live_12345_abcdef"));
    const QImage plain = edit->viewport()->grab().toImage();
    edit->setMasked(true);
    // Both pictures show the same text in the same field, so a difference can only come from the
    // masking. The text itself must stay readable for the program.
    const QImage masked = edit->viewport()->grab().toImage();
    EXPECT_NE(plain, masked);
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("live_12345_abcdef"));
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    edit->copy(); // the context menu's entry
    // Gives a delayed clipboard change time to arrive. Without the wait the check could pass
    // simply because it came too soon.
    QTest::qWait(100);
    EXPECT_NE(clipboard->text(), QStringLiteral("live_12345_abcdef"));
    // The counterpart without the mask: the same selection and shortcut now copy the text, which
    // shows that the masked case was not passing because the shortcut did nothing.
    edit->setMasked(false);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clipboard->text() == QStringLiteral("live_12345_abcdef"); }, 3000));
}
