/*
 * Stores each changed flag before signalling, so a listener reading it back sees the new value.
 */
#include "mainwindow/StudioContext.h"

void StudioState::setLiving(bool living)
{
    if (m_living == living)
        return;
    m_living = living;
    emit livingChanged(living);
}

void StudioState::setExiting(bool exiting)
{
    if (m_exiting == exiting)
        return;
    m_exiting = exiting;
    emit exitingChanged(exiting);
}
