// The flags the program and its main window share: a change is told once, a flag set
// to the value it has tells nothing.
#include "mainwindow/StudioContext.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(StudioState, ChangesAreToldOnce)
{
    StudioState state;
    QSignalSpy living(&state, &StudioState::livingChanged);
    QSignalSpy exiting(&state, &StudioState::exitingChanged);

    state.setLiving(true);
    state.setLiving(true);
    state.setLiving(false);
    state.setExiting(true);
    state.setExiting(true);

    ASSERT_EQ(living.count(), 2);
    EXPECT_TRUE(living.at(0).at(0).toBool());
    EXPECT_FALSE(living.at(1).at(0).toBool());
    EXPECT_FALSE(state.living());
    ASSERT_EQ(exiting.count(), 1);
    EXPECT_TRUE(state.exiting());
}

TEST(StudioState, QuietFlagsKeepWhatTheyAreGiven)
{
    StudioState state;
    EXPECT_FALSE(state.forceQuit() || state.forceUpdate() || state.destroying());
    state.setForceQuit(true);
    state.setForceUpdate(true);
    state.setDestroying(true);
    EXPECT_TRUE(state.forceQuit() && state.forceUpdate() && state.destroying());
    EXPECT_FALSE(state.living() || state.exiting());
}
