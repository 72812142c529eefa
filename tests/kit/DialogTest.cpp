/*
 * Checks the frameless dialog and the parts that replace a native window frame: the shadow window,
 * the nine-patch picture, the dragging of a window and the image button. Mouse input is sent as
 * hand-made events straight to the widget, so no real pointer is needed. Geometry is compared with
 * numbers worked out from fixed margins, and painting is checked on single pixels of an image.
 */
#include "ui/kit/NinePatchPixmap.h"
#include "ui/kit/UIDialog.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIWindowShadow.h"
#include "ui/kit/WindowDragger.h"

#include "KitAssets.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Sends one mouse event with the button state Qt itself would report: a move names no button but
// still holds it, and a release holds none any more. The global point is computed at the time of
// the call, so it takes in any move the window has made since the event before.
void send(QWidget *target, QEvent::Type type, QPoint local, Qt::MouseButton button)
{
    const QPoint global = target->mapToGlobal(local);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, local, global, type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

class DialogBase : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { kittest::setUpLikeTheProgram(); }
};

TEST_F(DialogBase, IsAFramelessToolWindowWithShadowAndDragger)
{
    UIDialog dialog(nullptr, 46);
    // Qt::Tool consists of several bits that it shares with other window types, so the masked
    // value is compared as a whole instead of being tested for non-zero.
    EXPECT_EQ(dialog.windowFlags() & (Qt::Tool | Qt::FramelessWindowHint), Qt::Tool | Qt::FramelessWindowHint);
    EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
    auto *shadow = dialog.findChild<UIWindowShadow *>(QStringLiteral("shadow"));
    ASSERT_TRUE(shadow);
    EXPECT_TRUE(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(shadow->windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(dialog.findChild<WindowDragger *>());
}

TEST_F(DialogBase, ShadowFollowsAndHidesWithItsTarget)
{
    UIDialog dialog(nullptr, 46);
    auto *shadow = dialog.findChild<UIWindowShadow *>();
    ASSERT_TRUE(shadow);
    dialog.setGeometry(300, 200, 378, 178);
    dialog.show();
    // The shadow reaches 13 px beyond the left and right sides, 5 px above and 20 px below. That
    // adds 26 to the width and 25 to the height, giving 404 x 203 at (287, 195).
    EXPECT_EQ(shadow->geometry(), QRect(300 - 13, 200 - 5, 378 + 26, 178 + 25));
    EXPECT_DOUBLE_EQ(shadow->windowOpacity(), 1.0);
    dialog.hide();
    // The shadow is made invisible through its opacity, so this is the value to check after the
    // dialog hides.
    EXPECT_DOUBLE_EQ(shadow->windowOpacity(), 0.0);
    dialog.move(500, 400);
    dialog.show();
    // The dialog was moved while hidden, so the shadow has to be at the new place by the time it
    // is shown again.
    EXPECT_EQ(shadow->geometry().topLeft(), QPoint(500 - 13, 400 - 5));
    EXPECT_DOUBLE_EQ(shadow->windowOpacity(), 1.0);
    // one shared picture per kind
    EXPECT_EQ(UIWindowShadow::ninePatch(false), UIWindowShadow::ninePatch(false));
    EXPECT_NE(UIWindowShadow::ninePatch(false), UIWindowShadow::ninePatch(true));
}

// A plain QDialog closes on Escape, and Return or Enter can press a default button. Here the
// dialog has to stay open and keep its result at 0.
TEST_F(DialogBase, KeysNeverEndTheDialog)
{
    UIDialog dialog(nullptr, 46);
    dialog.resize(200, 100);
    dialog.show();
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
        QTest::keyClick(&dialog, Qt::Key(key));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
}

TEST(NinePatch, PieceRectangles)
{
    QRect r[9];
    // The margins are given as left, top, right and bottom. The stretched middle is 100 - 13 - 13
    // = 74 wide and 60 - 5 - 20 = 35 high. The pieces come out as left edge, top-left, top,
    // top-right, right edge, bottom-left, bottom, bottom-right and centre, and callers rely on
    // that order.
    NinePatchPixmap::pieces(QRect(10, 20, 100, 60), 13, 5, 13, 20, r);
    const QRect expected[9] = {
        QRect(10, 25, 13, 35),  QRect(10, 20, 13, 5),  QRect(23, 20, 74, 5),
        QRect(97, 20, 13, 5),   QRect(97, 25, 13, 35), QRect(10, 60, 13, 20),
        QRect(23, 60, 74, 20),  QRect(97, 60, 13, 20), QRect(23, 25, 74, 35),
    };
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(r[i], expected[i]) << "piece " << i;
}

TEST(NinePatch, PaintsCornersUnscaledAndStretchesTheRest)
{
    // a 30 x 30 picture with 10 px margins: red corners, blue edges, green centre
    QPixmap picture(30, 30);
    picture.fill(Qt::blue);
    {
        // The painter lives in its own block so that it has finished before the picture is handed
        // on.
        QPainter p(&picture);
        for (QPoint c : {QPoint(0, 0), QPoint(20, 0), QPoint(0, 20), QPoint(20, 20)})
            p.fillRect(QRect(c, QSize(10, 10)), Qt::red);
        p.fillRect(10, 10, 10, 10, Qt::green);
    }
    NinePatchPixmap patch(picture, 10, 10, 10, 10);
    QImage target(100, 80, QImage::Format_ARGB32);
    target.fill(Qt::transparent);
    {
        QPainter p(&target);
        patch.paint(&p, target.rect());
    }
    EXPECT_EQ(target.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(target.pixelColor(94, 74), QColor(Qt::red));
    EXPECT_EQ(target.pixelColor(50, 5), QColor(Qt::blue));
    EXPECT_EQ(target.pixelColor(5, 40), QColor(Qt::blue));
    EXPECT_EQ(target.pixelColor(50, 40), QColor(Qt::green));
    // The pixel just past the corner shows that corners keep their 10 px. If the whole picture
    // were stretched to a width of 100, the red would reach to about x 33.
    EXPECT_EQ(target.pixelColor(11, 11), QColor(Qt::green));
}

// One drag attempt: the button, the height at which it is pressed, the distance moved both ways,
// and whether the window should follow.
struct DragCase {
    const char *name;
    Qt::MouseButton button;
    int pressY;
    int moveBy;
    bool maximized;
    bool moves;
};

class Dragging : public ::testing::TestWithParam<DragCase> {};

TEST_P(Dragging, MovesOnlyFromTheBand)
{
    const DragCase &c = GetParam();
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    if (c.maximized)
        window.showMaximized();
    else
        window.show();
    auto *dragger = new WindowDragger(&window);
    dragger->setWindow(&window);
    dragger->setDragHeight(46);
    QSignalSpy finished(dragger, &WindowDragger::dragFinished);
    // Read after the window is shown, because showing it maximized can change its position.
    const QPoint start = window.pos();

    const QPoint press(50, c.pressY);
    send(&window, QEvent::MouseButtonPress, press, c.button);
    send(&window, QEvent::MouseMove, press + QPoint(c.moveBy, c.moveBy), c.button);
    // After a successful drag this point lies another moveBy further on the screen, since the
    // window has moved along. The window must still end up only one moveBy from its start.
    send(&window, QEvent::MouseButtonRelease, press + QPoint(c.moveBy, c.moveBy), c.button);

    EXPECT_EQ(window.pos() != start, c.moves);
    if (c.moves) {
        EXPECT_EQ(window.pos(), start + QPoint(c.moveBy, c.moveBy));
    }
    EXPECT_EQ(finished.count(), c.moves ? 1 : 0);
    // Whatever the outcome, the release has to leave the dragger idle, or the next mouse move
    // could carry the window along.
    EXPECT_EQ(dragger->state(), 0);
}

// The band of 46 px covers the rows 0 to 45, so a press at 45 drags and one at 46 does not. A move
// of 1 px stays below the distance at which Qt takes a press for a drag. The names become part of
// the test names, which allow only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, Dragging, ::testing::Values(
    DragCase{"InBand", Qt::LeftButton, 10, 40, false, true},
    DragCase{"JustAboveBandEdge", Qt::LeftButton, 45, 40, false, true},
    DragCase{"BelowBand", Qt::LeftButton, 46, 40, false, false},
    DragCase{"RightButton", Qt::RightButton, 10, 40, false, false},
    DragCase{"Maximized", Qt::LeftButton, 10, 40, true, false},
    DragCase{"BelowStartDragDistance", Qt::LeftButton, 10, 1, false, false}),
    [](const ::testing::TestParamInfo<DragCase> &caseInfo) { return std::string(caseInfo.param.name); });

TEST(DraggingSignals, DoubleClickIsReportedAndDoesNotArm)
{
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    window.show();
    auto *dragger = new WindowDragger(&window);
    dragger->setWindow(&window);
    QSignalSpy doubled(dragger, &WindowDragger::doubleClicked);
    // Neither the button nor the place matters for the report: this is the right button at y 300,
    // below a window that is 200 px high.
    send(&window, QEvent::MouseButtonDblClick, QPoint(10, 300), Qt::RightButton);
    EXPECT_EQ(doubled.count(), 1);
    EXPECT_EQ(dragger->state(), 0);
}

TEST(ImageButton, FramesFollowTheState)
{
    kittest::addImageSearchPath();
    QWidget window;
    window.resize(100, 100);
    window.show();
    UIImageButton button(&window);
    button.setGeometry(0, 0, 26, 26);
    button.setImage(QStringLiteral("images:close#4.png"));
    button.show();
    EXPECT_EQ(button.currentFrame(), 0);
    button.setNormalFrame(1);
    EXPECT_EQ(button.currentFrame(), 1);
    // Back to the default first, so that the frame read during the press comes from the pressed
    // state alone.
    button.setNormalFrame(0);
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(button.currentFrame(), 2);
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    button.setEnabled(false);
    EXPECT_EQ(button.currentFrame(), 3);

    // with no background the shape is still filled, with black at alpha 1
    button.setEnabled(true);
    // Clears the mark that tells a widget the pointer is over it, so that hovering does not affect
    // the grabbed picture.
    button.setAttribute(Qt::WA_UnderMouse, false);
    const QImage image = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_GE(qAlpha(image.pixel(1, 13)), 1);
}
