#pragma once

#include <QString>

// The tab look of the settings dialogs: bare captions, the selected or hovered one
// in full white, over a transparent pane on the dialog's dark background.
// captionTop is the caption's distance from the top of the tab widget.
QString settingsTabRules(int captionTop);
