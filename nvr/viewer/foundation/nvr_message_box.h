// The viewer's message boxes from windows that do not belong to the main view's own code (the
// clip export, the export range, the event search, the save-file dialog). The main view installs
// its route at start, so these boxes are counted as open boxes there (its paint timer and a lost
// connection's restart wait for them) and owned by its innermost tracked dialog; without a route
// the UI services show them. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

// Shows a box and answers its button.
using NVR_MessageRoute = std::function<int(std::u16string_view text, uint32_t type)>;

// Installs the route (empty: none).
void NVR_SetMessageRoute(NVR_MessageRoute route);
// The box through the route, else through the UI services (the application's caption).
int NVR_MessageBox(std::u16string_view text, uint32_t type);
