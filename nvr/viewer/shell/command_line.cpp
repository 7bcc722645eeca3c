// The viewer's command line (see command_line.h): two option tables walked
// per token.
#include "nvr/viewer/shell/command_line.h"

#include <climits>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "platform/cmdline/cmdline.h"
#include "platform/text/ascii.h"
#include "platform/text/utf.h"

using platform::text::ascii_lower;

namespace {

// Tabs and quotes do not separate tokens, so a value cannot contain a blank, even inside quotes.
constexpr char16_t kDelimiters[] = u" \n";

// True when `token` begins with `prefix`, compared without regard to case.
bool has_prefix(std::u16string_view token, std::u16string_view prefix) {
    // Tokens shorter than the prefix are turned away first, which keeps token[i] in range below.
    if (token.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (ascii_lower(token[i]) != ascii_lower(prefix[i])) return false;
    return true;
}

bool is_one(std::u16string_view value) {
    return value == u"1";
}

using Handler = void (*)(std::u16string_view value, CUI_CommandLine& o, nvr_ClientSettings* s);

// The handlers capture nothing, so they convert to plain function pointers and the tables can be
// constexpr. Each prefix includes its "=", which is why "-p=" does not match a "-pw=" token.
struct Option {
    std::u16string_view prefix;
    Handler apply;
};

// The first group, in the order of testing: a token takes the first match.
constexpr Option kFirstGroup[] = {
    {u"-l=",
     [](std::u16string_view v, CUI_CommandLine& o, nvr_ClientSettings*) {
         int32_t level = 0;
         // Text without a leading number keeps the level set before.
         if (ReadLeadingInt(v, level)) o.log_level = level;
     }},
    {u"-r=",
     [](std::u16string_view v, CUI_CommandLine& o, nvr_ClientSettings*) { o.resource_path.assign(v); }},
    {u"-h=",
     [](std::u16string_view v, CUI_CommandLine& o, nvr_ClientSettings*) {
         o.host.assign(v);
         // The comparison counts case, so only exactly "nohost" turns the storage server off; the
         // word is still stored as the host.
         o.uses_storage_server = EqualsNarrowString(v, "nohost") ? 0 : 1;
     }},
    {u"-p=", [](std::u16string_view v, CUI_CommandLine& o,
                nvr_ClientSettings*) { o.port.assign(v.empty() ? std::u16string_view(u"80") : v); }},
    {u"-u=", [](std::u16string_view v, CUI_CommandLine& o, nvr_ClientSettings*) { o.user.assign(v); }},
    {u"-pw=", [](std::u16string_view v, CUI_CommandLine& o, nvr_ClientSettings*) { o.password.assign(v); }},
    {u"-appstart=", [](std::u16string_view, CUI_CommandLine& o, nvr_ClientSettings*) { o.restart = 1; }},
    {u"-fpsrec=",
     [](std::u16string_view v, CUI_CommandLine& o, nvr_ClientSettings*) {
         // Only "1" has an effect; another value does not clear a flag already set, unlike the
         // options below that store 0 or 1.
         if (is_one(v)) o.fps_rec = 1;
     }},
    {u"-camselpanel=",
     [](std::u16string_view v, CUI_CommandLine& o, nvr_ClientSettings* s) {
         o.camera_selector = is_one(v) ? 1 : 0;
         // Also written to the settings when the caller passes them, so the choice can outlast
         // this run. "-eventlog=" works the same way.
         if (s) s->ShowCameraSelectorPanel = o.camera_selector;
     }},
    {u"-eventlog=",
     [](std::u16string_view v, CUI_CommandLine& o, nvr_ClientSettings* s) {
         o.event_log = is_one(v) ? 1 : 0;
         if (s) s->ShowLogWindow = o.event_log;
     }},
    {u"-winsize_w=",
     [](std::u16string_view v, CUI_CommandLine& o, nvr_ClientSettings*) {
         int32_t n = 0;
         // A missing, zero or negative size becomes 0, while "1280px" gives 1280 because reading
         // stops at the first non-digit.
         o.window_width = ReadLeadingInt(v, n) && n > 0 ? n : 0;
     }},
    {u"-winsize_h=",
     [](std::u16string_view v, CUI_CommandLine& o, nvr_ClientSettings*) {
         int32_t n = 0;
         o.window_height = ReadLeadingInt(v, n) && n > 0 ? n : 0;
     }},
    {u"-hide=", [](std::u16string_view v, CUI_CommandLine& o, nvr_ClientSettings*) { o.hide = is_one(v); }},
    {u"-disablemenu=",
     [](std::u16string_view v, CUI_CommandLine& o, nvr_ClientSettings*) { o.disable_menu = is_one(v); }},
};

// The second group: every token is tested against each of them.
constexpr Option kSecondGroup[] = {
    {u"-displaytimeline=",
     [](std::u16string_view v, CUI_CommandLine& o, nvr_ClientSettings*) { o.timeline = is_one(v); }},
    {u"-fullscreenmode=",
     [](std::u16string_view v, CUI_CommandLine& o, nvr_ClientSettings*) { o.full_screen = is_one(v); }},
    {u"-nosplash=",
     [](std::u16string_view v, CUI_CommandLine& o, nvr_ClientSettings*) { o.no_splash = is_one(v); }},
};

// The viewer's password option: "-pw=" in any case, tokens split at blanks
// and line feeds without quoting.
constexpr std::string_view kPasswordOptions[] = {"-pw="};
// Masking and argument scrubbing share this rule, so a new password option must be added to
// kPasswordOptions as well as to the option table.
constexpr platform::cmdline::PasswordRule kPasswordRule{kPasswordOptions, true, false};

// Calls `each(begin, end)` for the tokens of `text`.
template <class Each>
void for_each_token(std::u16string_view text, Each each) {
    // Passes offsets into text, end exclusive: "-l=3  -hide=1" gives (0, 4) and (6, 13). Runs of
    // delimiters produce no empty tokens.
    size_t at = 0;
    while (at < text.size()) {
        at = text.find_first_not_of(kDelimiters, at);
        // Only delimiters were left, as with trailing blanks.
        if (at == std::u16string_view::npos) break;
        size_t end = text.find_first_of(kDelimiters, at);
        if (end == std::u16string_view::npos) end = text.size();
        each(at, end);
        at = end;
    }
}

}  // namespace

// Skips white space, takes one optional sign, then digits up to the first other character. When no
// digit follows it returns false and leaves out untouched, which the handlers rely on for their
// defaults.
bool ReadLeadingInt(std::u16string_view text, int32_t& out) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return false;
    int64_t v = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        v = v * 10 + (text[i] - u'0');
        // The cap is one above INT32_MAX so that "-2147483648" still comes out exactly.
        // "99999999999" stops at 2147483648 and the line that sets out brings it down to
        // 2147483647.
        if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;  // saturated; keeps growing bounded
    }
    if (negative) v = -v;
    out = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
    return true;
}

bool EqualsNarrowString(std::u16string_view wide, const char* narrow) {
    if (!narrow) return false;
    return wide == platform::text::utf8_to_utf16(narrow);
}

std::u16string JoinArguments(int argc, const char* const* argv) {
    return platform::cmdline::Join(argc, argv);
}

// Fields of options not on the line keep what o held before, and for a repeated option the later
// token is applied last. The handlers copy their text into o, so line need not outlive the call.
void ParseCommandLine(std::u16string_view line, CUI_CommandLine& o, nvr_ClientSettings* settings) {
    // Characters past the limit are ignored, and a token that crosses it is cut short there.
    const std::u16string_view counted = line.substr(0, kCommandLineMaxChars);
    for_each_token(counted, [&](size_t begin, size_t end) {
        const std::u16string_view token = counted.substr(begin, end - begin);
        // The break ends only this group's search; the token still goes through the second group.
        // The value handed over may be empty, as with "-u=".
        for (const Option& option : kFirstGroup) {
            if (!has_prefix(token, option.prefix)) continue;
            option.apply(token.substr(option.prefix.size()), o, settings);
            break;
        }
        for (const Option& option : kSecondGroup)
            if (has_prefix(token, option.prefix))
                option.apply(token.substr(option.prefix.size()), o, settings);
    });
    // Checked after the last token because "-nosplash=" may come before "-h=" on the line. Without
    // a host given, the splash option is dropped.
    if (o.no_splash && !o.HostGiven()) o.no_splash = 0;
}

std::u16string MaskPasswords(std::u16string_view line) {
    return platform::cmdline::MaskPasswords(line, kPasswordRule, kMaskedPassword);
}

void LogCommandLine(std::u16string_view line) {
    // The line is masked before it reaches the log. The temporary UTF-8 string lives until the
    // call ends, so its c_str() stays valid for the formatting.
    log_info("OperatorConsole command line: %s\n",
             platform::text::utf16_to_utf8(MaskPasswords(line)).c_str());
}

void ScrubPasswordArguments(int argc, char** argv) {
    platform::cmdline::ScrubPasswordArguments(argc, argv, kPasswordRule);
}
