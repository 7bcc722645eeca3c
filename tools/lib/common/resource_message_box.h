// ShowResourceMessageBox: a message box whose text and caption are string
// resources of the tool (its language file, else its built-in English text,
// else empty), shown through the installed UI services (the Qt services in
// the program, a recording one in tests).
#pragma once

#include <cstdint>

#include "platform/ui/ui_services.h"

// The box's result (IDOK, IDYES ...); `owner` is the window the box belongs
// to (the main window when none). `type` is the MB_* style as the tool gives it.
int ShowResourceMessageBox(platform::ui::WindowHandle owner, uint32_t text_id, uint32_t caption_id, uint32_t type);
