// Texts of the control's error codes and notices, by language.
#include "nvr/soundport/qvaudio_error.h"

#include "platform/text/format.h"
#include "platform/text/locale.h"

namespace soundport {

namespace {

// Looks up a text by code and gives its Japanese form for that language, the English one
// otherwise. Both public functions fall back to a general row that prints the number, so each
// table must hold that row: its pointer is used without a check.
const QvaudioText* find_text(std::span<const QvaudioText> table, int code) {
    for (const auto& row : table)
        if (row.code == code) return &row;
    return nullptr;
}

const char* pick(const QvaudioText& row, uint32_t language) {
    return language == platform::text::kLanguageJapanese ? row.japanese : row.english;
}

}  // namespace

std::string qvaudio_error_string(int code, std::string_view host, int port, uint32_t language) {
    const QvaudioText* row = find_text(kQvaudioErrorTexts, code);
    // The copy gives the view's characters the terminating null that c_str() needs.
    if (row && code == qvaudioErrorConnect)
        return platform::text::format(pick(*row, language), std::string(host).c_str(), port);
    if (row && code != qvaudioErrorError) return pick(*row, language);
    return platform::text::format(pick(*find_text(kQvaudioErrorTexts, qvaudioErrorError), language), code);
}

std::string qvaudio_notice_string(int eventid, uint32_t language) {
    const QvaudioText* row = find_text(kQvaudioNoticeTexts, eventid);
    // -1 is the fallback row itself, a format, so it goes on to be filled in with the number.
    if (row && eventid != -1) return pick(*row, language);
    return platform::text::format(pick(*find_text(kQvaudioNoticeTexts, -1), language), eventid);
}

}  // namespace soundport
