// Everything the launcher window draws: its theme and the page, laid out anew every frame.
#pragma once

#include "gui/toolkit.h"
#include "launcher/launcher_window.h"

namespace movarin {

gui::Theme launcher_visuals();
void apply_launcher_visuals();

// Buttons run their action where they are drawn, so what follows in the frame shows it.
void draw_launcher_page(LauncherWindow& window);

}  // namespace movarin
