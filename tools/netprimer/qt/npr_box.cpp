/*
 * Turns UTF-8 texts into what Qt and the UTF-16 message boxes take; ShowBox shortens each CR LF
 * pair to one line feed first, while a lone CR or LF stays as it is.
 */
#include "tools/netprimer/qt/npr_box.h"

#include "platform/text/utf.h"
#include "platform/ui/ui_services.h"
#include "tools/netprimer/core/npr_strings.h"

namespace netprimer {

QString QtText(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

void ShowBox(const std::string& text, uint32_t style) {
    std::u16string body = platform::text::utf8_to_utf16(text);
    for (size_t at; (at = body.find(u"\r\n")) != std::u16string::npos;) body.replace(at, 2, u"\n");
    platform::ui::ui_services().message_box(body, platform::text::utf8_to_utf16(Strings().get(kStrTitle)), style);
}

}  // namespace netprimer
