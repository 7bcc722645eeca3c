// The viewer's string table: built-in English texts of the ids the shell
// shows, replaced text by text from the language file "uires<lang>.txt"
// (the language id in lower-case hexadecimal) when one is loaded.
#pragma once

#include "platform/resources/string_table.h"
#include "platform/text/format.h"

platform::resources::StringTable& CUI_Strings();
// One text of the table by its id.
inline std::u16string CUI_Text(uint32_t id) {
    return CUI_Strings().get_wide(id);
}
// A text of the table with one "%s" taking `name`.
inline std::u16string CUI_TextWithName(uint32_t id, const std::u16string& name) {
    return platform::text::formatw(CUI_Text(id).c_str(), name.c_str());
}
// A text of the table with one "%1!s!" insert (the text as it is when the insert fails).
inline std::u16string CUI_TextWithInsert(uint32_t id, const std::u16string& insert) {
    const std::u16string text = CUI_Text(id);
    return platform::text::format_messagew(text, {insert}).value_or(text);
}
