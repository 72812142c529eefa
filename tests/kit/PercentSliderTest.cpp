/*
 * Checks how the percent slider turns mouse positions into values and back, and what the progress
 * bar paints for a value. The slider tests send presses, moves and releases to a shown widget,
 * then compare its value, its signals and sometimes its pixels. The handle rectangle is known only
 * after a paint, so grab() has to come before it is read. The progress bar is not shown at all:
 * grab() renders it into an image, and its pixels are compared with those of an empty bar.
 */
#include "ui/kit/UIPercentSlider.h"
#include "ui/kit/UIProgressBar.h"

#include "KitAssets.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A shown 300 x 20 slider: track 10..248 (238 px), text at 254..299.
struct SliderFixture : ::testing::Test
{
    static void SetUpTestSuite() { kittest::setUpLikeTheProgram(); }
    void SetUp() override
    {
        slider.resize(300, 20);
        slider.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
        slider.grab(); // one paint, as on screen: the handle rectangle is known
    }
    QPoint at(int x) const { return QPoint(x, 10); }
    UIPercentSlider slider;
};

} // namespace

TEST_F(SliderFixture, GeometryOfADefaultSlider)
{
    EXPECT_EQ(slider.trackWidth(), 238);
    EXPECT_EQ(slider.textRect(), QRect(254, 0, 46, 20));
    slider.setValue(50);
    // Half of the 238 px track, counted from the track's left end and not from the widget's.
    EXPECT_EQ(slider.handlePosition(), 119);
    slider.grab();
    // The 10 px handle is centred on x = 10 + 119 = 129, so it starts at 124; vertically (20 - 10)
    // / 2 = 5.
    EXPECT_EQ(slider.handleRect(), QRect(124, 5, 10, 10));
    EXPECT_EQ(slider.valueText(), QStringLiteral("50%"));
    slider.setShowPercentSign(false);
    EXPECT_EQ(slider.valueText(), QStringLiteral("50"));
}

TEST_F(SliderFixture, MouseTable)
{
    struct Step { enum Kind { Press, Move, Release } kind; int x; };
    struct Case {
        const char *name;
        int start;
        std::vector<Step> steps;
        int value;
        std::vector<int> changes;
        int finished;
    };
    // x = 129 is 119 px into the track, and 119 / 238 gives 50. x = 260 falls in the text area, so
    // no drag begins and the later move to 100 is ignored. Moves to 400 and 500 both clamp to 100
    // and emit one change; -50 and -80 likewise emit a single 0.
    const Case cases[] = {
        {"left of the track sets the minimum", 50, {{Step::Press, 2}, {Step::Release, 2}}, 0, {0}, 1},
        {"middle of the track", 0, {{Step::Press, 129}, {Step::Release, 129}}, 50, {50}, 1},
        {"right of the track changes nothing", 30, {{Step::Press, 260}, {Step::Move, 100}, {Step::Release, 100}},
         30, {}, 0},
        {"drag past both ends stays at the bounds", 50,
         {{Step::Press, 129}, {Step::Move, 400}, {Step::Move, 500}, {Step::Move, -50}, {Step::Move, -80},
          {Step::Release, -80}},
         0, {100, 0}, 1},
        {"press on the current value emits no change", 50, {{Step::Press, 129}, {Step::Release, 129}}, 50, {}, 1},
    };
    for (const Case &c : cases) {
        // The slider is shared by the cases, so the start value is set before the spies exist and
        // is not counted.
        slider.setValue(c.start);
        QSignalSpy changed(&slider, &UIPercentSlider::valueChanged);
        QSignalSpy finished(&slider, &UIPercentSlider::valueChangeFinished);
        for (const Step &s : c.steps) {
            switch (s.kind) {
            case Step::Press:
                QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, at(s.x));
                break;
            case Step::Move: {
                // A move has no button of its own; the held left button is passed separately and
                // marks it as a drag.
                QMouseEvent move(QEvent::MouseMove, at(s.x), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(&slider, &move);
                break;
            }
            case Step::Release:
                QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, at(s.x));
                break;
            }
        }
        EXPECT_EQ(slider.value(), c.value) << c.name;
        std::vector<int> got;
        for (const QList<QVariant> &args : changed)
            got.push_back(args.at(0).toInt());
        // Comparing the whole list checks the order of the changes as well as their number.
        EXPECT_EQ(got, c.changes) << c.name;
        // A press on the track that ends in a release counts as finished even if the value stayed
        // the same.
        EXPECT_EQ(finished.count(), c.finished) << c.name;
    }
}

TEST_F(SliderFixture, SetValueClampsAndEmitsOnlyOnChange)
{
    QSignalSpy changed(&slider, &UIPercentSlider::valueChanged);
    // 150 becomes 100, so the next call changes nothing; -3 becomes 0. That leaves two signals for
    // three calls.
    slider.setValue(150);
    slider.setValue(100);
    slider.setValue(-3);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 100);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 0);
}

TEST_F(SliderFixture, SetRangeKeepsTheValueInside)
{
    slider.setValue(80);
    QSignalSpy changed(&slider, &UIPercentSlider::valueChanged);
    // The value 80 lies above the new maximum, so it drops to 50 and this is announced like any
    // other change.
    slider.setRange(-100, 50);
    EXPECT_EQ(slider.value(), 50);
    ASSERT_EQ(changed.count(), 1);
    slider.setRange(60, 10); // an inverted range collapses to its minimum
    EXPECT_EQ(slider.minimum(), 60);
    EXPECT_EQ(slider.maximum(), 60);
    EXPECT_EQ(slider.value(), 60);
}

TEST_F(SliderFixture, EmptyRangeNeverDividesByZero)
{
    // The span is 0 here, so neither conversion can divide by it: the handle stays at 0 and any
    // mouse position gives 5. grab() takes the painting code through the same case.
    slider.setRange(5, 5);
    EXPECT_EQ(slider.value(), 5);
    EXPECT_EQ(slider.handlePosition(), 0);
    const QImage image = slider.grab().toImage();
    EXPECT_FALSE(image.isNull());
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, at(200));
    QMouseEvent move(QEvent::MouseMove, at(240), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&slider, &move);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, at(240));
    EXPECT_EQ(slider.value(), 5);
}

TEST_F(SliderFixture, FillOpacityDimsTheFilledPart)
{
    slider.setValue(100);
    // At 100 the handle stands at the right end, so x = 60 is well inside the filled part.
    const QColor full = slider.grab().toImage().pixelColor(60, 10);
    slider.setFillOpacity(70);
    const QColor dimmed = slider.grab().toImage().pixelColor(60, 10);
    EXPECT_GT(full.red(), 200);
    // Dimming can show as lower alpha or as a darker red, depending on whether the grabbed image
    // keeps transparency; the sum catches both.
    EXPECT_LT(dimmed.alpha() + dimmed.red(), full.alpha() + full.red());
}

TEST(ProgressBar, FillFollowsTheValueAsAPercentage)
{
    UIProgressBar bar;
    bar.resize(200, 8);
    EXPECT_FALSE(bar.isTextVisible());
    struct Case { int value; bool leftFilled; bool rightFilled; };
    const Case cases[] = {{0, false, false}, {50, true, false}, {100, true, true}};
    // The empty bar supplies the reference colour, so the test does not depend on the colours of
    // the style.
    const QColor track = [&] {
        bar.setValue(0);
        return bar.grab().toImage().pixelColor(100, 4);
    }();
    for (const Case &c : cases) {
        bar.setValue(c.value);
        const QImage image = bar.grab().toImage();
        // The samples sit at 10% and 90% of the 200 px width; a value of 50 fills up to about x =
        // 100, between them.
        EXPECT_EQ(image.pixelColor(20, 4) != track, c.leftFilled) << c.value;
        EXPECT_EQ(image.pixelColor(180, 4) != track, c.rightFilled) << c.value;
    }
}
