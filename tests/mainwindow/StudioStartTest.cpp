// The studio built in this process through the stored sign-in: everything the main
// window reaches through the application exists once the window is shown.
#include "StudioHarness.h"

#include "app/Application.h"
#include "mainwindow/UIMainWindow.h"
#include "platform/graphics/RenderThread.h"

#include <gtest/gtest.h>

TEST(StudioStart, SignedInStudioHasItsParts)
{
    Application *app = testsupport::studio();
    ASSERT_NE(app, nullptr);
    ASSERT_NE(testsupport::studioWindow(), nullptr);
    EXPECT_TRUE(testsupport::studioWindow()->isVisible());
    EXPECT_NE(app->sceneConfig(), nullptr);
    EXPECT_NE(app->renderThread(), nullptr);
    EXPECT_NE(app->micDevice(), nullptr);
    EXPECT_NE(app->speakerDevice(), nullptr);
    EXPECT_FALSE(app->state()->living());
}
