// The viewer's string table: built-in English texts of the ids the shell
// shows, replaced text by text from the language file "uires<lang>.txt"
// (the language id in lower-case hexadecimal) when one is loaded.
#pragma once

#include "platform/resources/string_table.h"

platform::resources::StringTable& CUI_Strings();
