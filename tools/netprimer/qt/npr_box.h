// The program's message boxes (caption string 102, through ui_services(), so
// tests answer them) and its texts as Qt strings.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

namespace netprimer {

// A UTF-8 text as a QString.
QString QtText(const std::string& utf8);
// A modal box with `text` (its "\r\n" as line breaks) and the MB_ style's icon.
void ShowBox(const std::string& text, uint32_t style);

}  // namespace netprimer
