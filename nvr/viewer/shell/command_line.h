// The viewer's command line: the options an operator, the viewer's own
// restart or another program hands it, parsed into one record the
// application object keeps. Two options also overwrite settings values, so
// that they outlive the session.
//
// Rules: at most 259 characters of the line count; tokens are split at blanks
// and line feeds only (no tabs, no quoting); option prefixes compare without
// regard to case over their own length. The first group applies its first
// match only; the second group is tested for every token. A repeated option
// takes its last value. Unknown tokens are ignored.
//
// Passwords: the line written to the log shows every "-pw=" value as "****",
// and ScrubPasswordArguments overwrites the value in the process's own
// argument bytes, so other local users cannot read it from the process list.
// Join, mask and scrub are platform/cmdline's, with the viewer's password rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class nvr_ClientSettings;

// Characters of the line that count; the rest is ignored.
inline constexpr size_t kCommandLineMaxChars = 259;
// What a "-pw=" value looks like in the log.
inline constexpr char16_t kMaskedPassword[] = u"****";

struct CUI_CommandLine {
    int32_t log_level = 1;            // "-l="; unchanged when no number can be read
    std::u16string resource_path;     // "-r="; empty: choose by language
    int32_t uses_storage_server = 1;  // "-h=": 1, or 0 for exactly "nohost"
    std::u16string host;              // "-h=" (empty: the settings decide)
    std::u16string port;              // "-p="; an empty value gives "80"
    std::u16string user;              // "-u="
    std::u16string password;          // "-pw="
    int32_t restart = 0;              // "-appstart=" (its value, the old process id, is unused)
    int32_t fps_rec = 0;              // "-fpsrec=1"; never set back to 0
    int32_t camera_selector = -1;     // "-camselpanel=": 1 or 0; -1 not given
    int32_t event_log = -1;           // "-eventlog=": 1 or 0; -1 not given
    int32_t window_width = 0;         // "-winsize_w="; 0 (also for values <= 0) not given
    int32_t window_height = 0;        // "-winsize_h="; likewise
    int32_t hide = 0;                 // "-hide="
    int32_t disable_menu = 0;         // "-disablemenu="
    int32_t timeline = -1;            // "-displaytimeline=": 1 or 0; -1 not given
    int32_t full_screen = 0;          // "-fullscreenmode="
    int32_t no_splash = 0;            // "-nosplash=1", kept only with a "-h=" host

    bool HostGiven() const { return !host.empty(); }
};

// The line as one text: the arguments after the program name joined by one
// blank each (UTF-8 arguments; ill-formed bytes become U+FFFD).
std::u16string JoinArguments(int argc, const char* const* argv);

// Parses `line` into `options` (which keeps what no token changes).
// "-camselpanel=" and "-eventlog=" also set ShowCameraSelectorPanel and
// ShowLogWindow of `settings` when it is not null.
void ParseCommandLine(std::u16string_view line, CUI_CommandLine& options, nvr_ClientSettings* settings);

// The line for the log: every token beginning "-pw=" (any case) keeps its
// prefix and shows kMaskedPassword for its value.
std::u16string MaskPasswords(std::u16string_view line);

// Writes "OperatorConsole command line: %s\n" at level 3 with the masked line.
void LogCommandLine(std::u16string_view line);

// Overwrites with '*' the value bytes of every "-pw=" token in the
// arguments after the program name (the process list shows these bytes).
void ScrubPasswordArguments(int argc, char** argv);

// True when `wide` equals `narrow` read as UTF-8, exactly (case counts).
bool EqualsNarrowString(std::u16string_view wide, const char* narrow);

// The leading decimal integer of a text as the C library's conversions read
// it (blanks, a sign, digits), saturated to 32 bits; false when there is none.
bool ReadLeadingInt(std::u16string_view text, int32_t& out);
