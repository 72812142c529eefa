/*
 * Applies the application's style sheets to live widgets and checks what Qt makes of them:
 * messages logged while parsing, pixels of a grabbed button and the fonts the buttons end up with.
 * The sheet set on qApp stays in force for the whole process, so each test sets it itself and
 * relies on nothing an earlier test left. grabButton() takes its look from that sheet, so it has
 * to be set before the call. g_warnings and collect() work as a pair: clear the list, install the
 * handler, exercise the widgets, put the old handler back, then look at the list.
 */
#include "ui/kit/StyleClass.h"
#include "ui/kit/UIImageButton.h"

#include "KitAssets.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QPushButton>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// At file level because a Qt message handler is a plain function pointer and can carry no state of
// its own.
QStringList g_warnings;

void collect(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Critical and fatal messages are kept along with warnings.
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings << message;
}

// A null type leaves the type property unset, so rules that select on it do not match. The
// properties are set before show(), in time for the first polish.
QImage grabButton(const char *styleClass, const char *type = nullptr)
{
    QWidget window;
    // only the host itself: a sheet on a widget wins over the application's
    window.setObjectName(QStringLiteral("host"));
    window.setStyleSheet(QStringLiteral("QWidget#host { background: rgb(26, 26, 26); }"));
    window.resize(200, 100);
    QPushButton button(QStringLiteral("确认"), &window);
    button.setProperty(StyleClass::kClass, QString::fromLatin1(styleClass));
    if (type)
        button.setProperty(StyleClass::kType, QString::fromLatin1(type));
    button.setGeometry(10, 10, 116, 40);
    window.show();
    // grabbed through the host, so what the rounded corners leave shows the host
    return window.grab(button.geometry()).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Compares channel by channel and ignores alpha. The limit is inclusive: with 14, a red of 253
// accepts 239 but not 238.
bool near(QColor a, QColor b, int tolerance = 14)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class AppStyleSheet : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { kittest::addImageSearchPath(); }
};

TEST_F(AppStyleSheet, ParsesWithoutWarnings)
{
    const QString sheet = kittest::appStyleSheet();
    // An empty sheet would raise no warnings either, and the test would pass without having
    // checked anything.
    ASSERT_FALSE(sheet.isEmpty());
    g_warnings.clear();
    // Installed before the sheet is set, since parsing can already warn. Until the old handler is
    // back, messages land in the list and are not printed.
    QtMessageHandler previous = qInstallMessageHandler(collect);
    qApp->setStyleSheet(sheet);
    // Polishing a widget of every selected kind makes Qt read each rule.
    {
        QWidget window;
        for (const char *c : {"DialogMain", "DialogSlave", "PortraitSwitch", "PortraitSwitchOn"}) {
            auto *b = new QPushButton(QStringLiteral("x"), &window);
            b->setProperty(StyleClass::kClass, QString::fromLatin1(c));
        }
        window.show();
        // Grabbing renders the buttons at once, without waiting for the window system to ask for a
        // paint.
        window.grab();
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();

    QFile list(QStringLiteral(":/qss/input_source_list.qss"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    g_warnings.clear();
    previous = qInstallMessageHandler(collect);
    {
        QWidget w;
        w.setStyleSheet(QString::fromUtf8(list.readAll()));
        w.show();
        w.grab();
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

TEST_F(AppStyleSheet, DialogMainButtonGetsItsGradient)
{
    qApp->setStyleSheet(kittest::appStyleSheet());
    const QImage image = grabButton(StyleClass::DialogMain);
    // The grab is in device pixels: 116 wide at a ratio of 1, 232 at 2. The sample points below
    // therefore come from the image's own size.
    ASSERT_EQ(image.size().width(), 116 * int(image.devicePixelRatio()));
    const int w = image.width(), h = image.height();
    // inside the rounded corners, along the diagonal: #FD6B6B at the top left,
    // #FF2958 at the bottom right
    const QColor topLeft = image.pixelColor(4, 4);
    const QColor bottomRight = image.pixelColor(w - 5, h - 5);
    EXPECT_TRUE(near(topLeft, QColor(0xFD, 0x6B, 0x6B))) << topLeft.name().toStdString();
    EXPECT_TRUE(near(bottomRight, QColor(0xFF, 0x29, 0x58))) << bottomRight.name().toStdString();
    // The two greens are 107 and 41, 66 apart; asking for more than 40 leaves room for blending,
    // yet a flat colour or a reversed gradient fails.
    EXPECT_GT(topLeft.green(), bottomRight.green() + 40);
    // the corner itself is rounded off: the window shows through
    EXPECT_TRUE(near(image.pixelColor(0, 0), QColor(26, 26, 26), 30));
}

TEST_F(AppStyleSheet, DialogSlaveButtonIsTranslucentWhite)
{
    qApp->setStyleSheet(kittest::appStyleSheet());
    const QImage image = grabButton(StyleClass::DialogSlave);
    // white at 0.12 over rgb(26, 26, 26)
    const int expected = int(26 + (255 - 26) * 0.12);
    // 26 + 229 * 0.12 is 53.48, cut to 53. A tolerance of 6 accepts 47 to 59, so the bare window's
    // 26 would not pass.
    EXPECT_TRUE(near(image.pixelColor(6, 6), QColor(expected, expected, expected), 6))
        << image.pixelColor(6, 6).name().toStdString();
}

TEST_F(AppStyleSheet, ThirdPartyTypeUsesFourteenPixelNormalText)
{
    qApp->setStyleSheet(kittest::appStyleSheet());
    QWidget window;
    QPushButton plain(QStringLiteral("x"), &window);
    plain.setProperty(StyleClass::kClass, QStringLiteral("DialogMain"));
    QPushButton third(QStringLiteral("x"), &window);
    third.setProperty(StyleClass::kClass, QStringLiteral("DialogMain"));
    third.setProperty(StyleClass::kType, QStringLiteral("thirdparty"));
    window.show();
    // Read after show(), because the sheet's font reaches a button when it is polished.
    EXPECT_EQ(plain.font().pixelSize(), 16);
    EXPECT_EQ(plain.font().weight(), QFont::Bold);
    EXPECT_EQ(third.font().pixelSize(), 14);
    EXPECT_EQ(third.font().weight(), QFont::Normal);

    // a class set after the first show takes effect once re-applied
    QPushButton later(QStringLiteral("x"), &window);
    later.show();
    // show() has already polished this button without a class. Changing the property alone would
    // keep that font, so the check below holds only if setClass() also has the sheet applied
    // again.
    StyleClass::setClass(&later, StyleClass::DialogMain);
    EXPECT_EQ(later.font().pixelSize(), 16);
}

TEST_F(AppStyleSheet, FontsCarryTheProgramsFamilies)
{
    const QStringList families = kittest::loadFonts();
    EXPECT_TRUE(families.contains(QStringLiteral("ZaRO"))) << families.join(',').toStdString();
    EXPECT_TRUE(families.contains(QStringLiteral("DIN Alternate"))) << families.join(',').toStdString();
    qApp->setStyleSheet(kittest::appStyleSheet());
    QWidget window;
    QPushButton button(QStringLiteral("确认 OK"), &window);
    button.setProperty(StyleClass::kClass, QStringLiteral("DialogMain"));
    window.show();
    // QFontInfo gives the family really in use. font().family() would repeat the requested name
    // even if Qt had fallen back to another font.
    EXPECT_EQ(QFontInfo(button.font()).family(), QStringLiteral("ZaRO"));
}
