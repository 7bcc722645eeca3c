// Opening a camera's web page in the user's browser.
#pragma once

#include <string_view>

// Hands an "http://" or "https://" address (scheme without case) to the UI
// services' browser launcher, which starts no shell; any other address, a
// local file or a script, is refused. True when the browser was started.
bool KXC_OpenWebPage(std::u16string_view url);
