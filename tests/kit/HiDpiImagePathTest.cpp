#include "ui/kit/KitFunctions.h"

#include "platform/utility/HighDpiScaling.h"

#include "KitAssets.h"

#include <QPixmap>
#include <QString>
#include <gtest/gtest.h>

// Built once and run twice: plain, and with QT_SCALE_FACTOR=2 in its environment.
class HiDpiImagePathAtScale : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HighDpiScaling::initialize(-1);
        kittest::addImageSearchPath();
    }
    void TearDown() override { HighDpiScaling::finalize(); }
};

TEST_F(HiDpiImagePathAtScale, PicksTheFileForTheScale)
{
    const bool high = HighDpiScaling::scaleFactor() > 1.0f;
    EXPECT_EQ(high, qgetenv("QT_SCALE_FACTOR") == "2");
    struct Case { const char *path; const char *high; };
    const Case cases[] = {
        {"images:close#4.png", "images:close#4@2x.png"},
        {"images:shadow.png", "images:shadow@2x.png"},
        // no "@2x" file: the path itself (with a warning)
        {"images:no_such_picture.png", "images:no_such_picture.png"},
        // compiled-in resources get the suffix at the end; none exists here
        {":/qss/app.qss", ":/qss/app.qss"},
    };
    for (const Case &c : cases) {
        const QString path = QString::fromLatin1(c.path);
        EXPECT_EQ(hiDpiImagePath(path).toStdString(), high ? c.high : c.path) << c.path;
    }
}

TEST_F(HiDpiImagePathAtScale, TwoXPictureHasTwiceThePixels)
{
    const QPixmap picture(hiDpiImagePath(QStringLiteral("images:close#4.png")));
    ASSERT_FALSE(picture.isNull());
    const bool high = HighDpiScaling::scaleFactor() > 1.0f;
    EXPECT_EQ(picture.width(), high ? 160 : 80);
    EXPECT_EQ(picture.devicePixelRatio(), high ? 2.0 : 1.0);
}
