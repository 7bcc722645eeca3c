// One set of command-line routines for every program: the arguments joined
// into the Windows command-line text, the C runtime's split of that text and
// its inverse for one value, an option finder that matches only at a token's
// start, and the password rules (the log line's mask, the argument bytes
// overwritten so that the process list never shows a password).
//
// The program's arguments argv[1..] are the Windows tokens verbatim: joined
// by one blank they are the command line the programs' own grammars read.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::cmdline {

// argv[1..] joined by one blank each (UTF-8 arguments; ill-formed bytes
// become U+FFFD). Null arguments are skipped.
std::u16string Join(int argc, const char* const* argv);

// The C runtime's argument vector of a command-line text that holds no
// program name: tokens end at a blank (space or tab) outside double quotes;
// 2n backslashes before a double quote give n backslashes and the quote
// opens or closes a quoted run, 2n+1 give n backslashes and a literal quote;
// other backslashes stand for themselves; "" inside a quoted run is a
// literal quote and the run goes on.
std::vector<std::u16string> SplitMsCrt(std::u16string_view line);
std::vector<std::string> SplitMsCrt(std::string_view line);

// The inverse of SplitMsCrt for one value: a token that splits back into
// exactly `value`. A value without blanks or double quotes stays as it is;
// others are quoted, with the backslashes before a quote (and before the
// closing quote) doubled and each quote escaped. For producers that start a
// program with an argument list (no shell): an option glued to its value is
// name + QuoteMsCrt(value).
std::u16string QuoteMsCrt(std::u16string_view value);
std::string QuoteMsCrt(std::string_view value);

// Where tokens start: the text's start, or the first character after a blank
// (space or tab) outside double quotes, by the quoting rules of SplitMsCrt.
std::vector<size_t> TokenStarts(std::u16string_view line);

// The position right after `name` at the first token start where `name`
// stands and no longer name of `table` does ("-pp" does not stop on
// "-ppwc8080" when "-ppwc" is in the table); npos when there is none. Names
// compare with case. `table` holds every option of the program (it may
// include `name`).
size_t FindOption(std::u16string_view line, std::u16string_view name, std::span<const std::u16string_view> table);

// How a program's password options look, for the mask and the scrub.
struct PasswordRule {
    // The option names whose value is a password ("-pw=", "-pwc", "-ppwc").
    std::span<const std::string_view> names;
    bool ignore_case = false;
    // Tokens split as the C runtime splits them (blanks outside double
    // quotes). Off: tokens split at every blank and line feed, without
    // quoting (the viewer's own grammar).
    bool quotes = true;
};

// What a password looks like in a log line.
inline constexpr std::u16string_view kMaskedPassword = u"****";

// The line for a log: every token that begins with a password option keeps
// the option's name and shows `mask` in place of the rest of the token.
std::u16string MaskPasswords(std::u16string_view line, const PasswordRule& rule,
                             std::u16string_view mask = kMaskedPassword);

// Overwrites with '*' the value bytes of every password token of argv[1..]
// (tokens as in the joined command line, so a quoted value that spans
// several arguments is covered whole): what the process list (/proc/<pid>/
// cmdline) shows. Call right after Join has copied the text, before any
// thread starts.
void ScrubPasswordArguments(int argc, char** argv, const PasswordRule& rule);

}  // namespace platform::cmdline
