/*
 * Builds the style sheet for a settings tab widget, with the caption's top margin as its one
 * variable.
 */
#include "scene/SettingsTabs.h"

QString settingsTabRules(int captionTop)
{
    // A captionTop of 12 gives "margin-top: 12px"; the "70%" stays, as arg() replaces only %
    // followed by a digit.
    return QStringLiteral(
               "QTabWidget::pane { border: none; background: transparent; }\n"
               "QTabWidget::tab-bar { left: 0px; }\n"
               "QTabBar::tab { width: 64px; height: 16px; font-size: 16px; margin-top: %1px; "
               "margin-left: 32px; padding: 0px; border: none; background: transparent; "
               "color: rgba(255, 255, 255, 70%); }\n"
               "QTabBar::tab:first { margin-left: 28px; }\n"
               "QTabBar::tab:selected, QTabBar::tab:hover { color: rgb(255, 255, 255); }")
        .arg(captionTop);
}
