// The player's overlay: views, the volume slider and its pop-up.
#include "TestSupport.h"
#include "mainwindow/UIPlayerControls.h"
#include "mainwindow/UIPlayerWindow.h"
#include "ui/kit/UIImageButton.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// Delivers the event synchronously, so a test can check the result on its next line. The vertical
// turn goes in as the angle delta, where 120 is one notch of an ordinary wheel.
void wheel(QWidget *target, int dy)
{
    QWheelEvent event(QPointF(5, 5), QPointF(target->mapToGlobal(QPoint(5, 5))), QPoint(),
                      QPoint(0, dy), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

TEST(PlayerVolumeSlider, WheelDragAndLimits)
{
    UIPlayerControls::UIVerticalSlider slider;
    slider.resize(14, 100);
    QSignalSpy changed(&slider, &UIPlayerVolumeSlider::valueChanged);
    QSignalSpy finished(&slider, &UIPlayerVolumeSlider::valueChangeFinished);

    wheel(&slider, 120); // at 100 already
    EXPECT_EQ(slider.value(), 100);
    EXPECT_EQ(changed.count(), 0);
    // A turn at the limit still reports an end of change, although the value stayed put and
    // valueChanged kept quiet.
    EXPECT_EQ(finished.count(), 1);
    wheel(&slider, -120);
    // One notch is worth 5: 100 - 5 = 95.
    EXPECT_EQ(slider.value(), 95);
    EXPECT_EQ(changed.count(), 1);

    struct Case { int y; int value; };
    // The slider is 100 high with its maximum at the top. Rows outside it (-40, 500) clamp to the
    // nearer end, and so do 5 and 95 just inside it, while the middle, 50, gives 50.
    for (const Case c : {Case{-40, 100}, Case{500, 0}, Case{50, 50}, Case{5, 100}, Case{95, 0}}) {
        QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(7, 60));
        QTest::mouseMove(&slider, QPoint(7, c.y));
        // This move states outright that the left button is held, so the drag does not hang on the
        // button state QTest::mouseMove reports.
        QMouseEvent move(QEvent::MouseMove, QPointF(7, c.y), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&slider, &move);
        QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(7, c.y));
        EXPECT_EQ(slider.value(), c.value) << "y=" << c.y;
    }
    slider.setValue(150);
    EXPECT_EQ(slider.value(), 100);
    slider.setValue(-7);
    EXPECT_EQ(slider.value(), 0);
}

TEST(PlayerControls, ViewsLabelAndPopupPlacement)
{
    QWidget host;
    host.resize(400, 300);
    auto *player = new UIPlayerWindow(&host);
    player->setGeometry(0, 0, 400, 300);
    host.show();
    UIPlayerControls *controls = player->controls();
    ASSERT_TRUE(testsupport::waitFor([&] { return controls->isVisible(); }));
    // The positions checked below follow from the 400 x 300 overlay, so that size has to arrive
    // first.
    ASSERT_TRUE(testsupport::waitFor([&] { return controls->size() == QSize(400, 300); }));
    EXPECT_FALSE(controls->isPlayingView());
    EXPECT_EQ(controls->centerButton()->pos(), QPoint((400 - 88) / 2, (300 - 40) / 2));
    EXPECT_EQ(controls->centerButton()->paintedText(), QStringLiteral("预览"));

    QSignalSpy refresh(player, &UIPlayerWindow::refreshRequested);
    controls->centerButton()->click();
    // Switching views between the clicks matters: the centre button asks for a refresh with true,
    // the toolbar's button with false.
    controls->showPlayingView();
    controls->refreshButton()->click();
    ASSERT_EQ(refresh.count(), 2);
    EXPECT_TRUE(refresh.at(0).at(0).toBool());
    EXPECT_FALSE(refresh.at(1).at(0).toBool());
    EXPECT_EQ(controls->toolbar()->pos(), QPoint(400 - 113 - 10, 300 - 40 - 10));

    controls->volumeButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return controls->volumePopup()->isVisible(); }));
    // The pop-up's position is compared in screen coordinates: its right edge (56 wide) lines up
    // with the toolbar's, and its bottom (136 high) sits 4 above it.
    const QPoint corner = controls->toolbar()->mapToGlobal(QPoint(controls->toolbar()->width(), 0));
    EXPECT_EQ(controls->volumePopup()->pos(), QPoint(corner.x() - 56, corner.y() - 136 - 4));
    wheel(controls->volumePopup(), -120);
    // Only %1 is replaced and the last % stays, so 95 reads "95%". The slider's own value is the
    // yardstick because the starting volume comes from the stored settings.
    EXPECT_EQ(controls->volumeLabel()->text(), QStringLiteral("%1%").arg(controls->volumeSlider()->value()));
    EXPECT_EQ(player->volume(), float(controls->volumeSlider()->value()));
    controls->hide();
    EXPECT_FALSE(controls->volumePopup()->isVisible());
}

} // namespace
