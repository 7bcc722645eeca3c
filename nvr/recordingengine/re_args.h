// The engine's argument list and its option scanner: the run mode, the
// start-up options and the install command line are all read from one list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Element 0 is the whole command line (it stands for the program name);
// elements 1..n are the tokens of the command tail split at blanks, tabs,
// carriage returns and line feeds. Start-up scans the same list again, so it
// lives as long as the process.
struct ReArgs {
    std::string command_line;  // program and tail, as one line
    std::string tail;          // everything after the program name
    std::vector<std::string> list;
    int count() const { return static_cast<int>(list.size()); }
};

// Splits `tail` into a list behind `command_line`.
ReArgs re_BuildArgs(std::string_view command_line, std::string_view tail);
// From main's argv: the tail is argv[1..] joined by blanks (the shell has
// already taken the quotes away).
ReArgs re_BuildArgsFromMain(int argc, const char* const* argv);

// Scanner state, kept between calls: a second scan with another option
// string continues after what the first one consumed.
struct ReGetopt {
    int index = 0;    // next element to scan; 0 means element 1
    size_t pos = 0;   // position inside the current element; 0: none
    std::string arg;  // argument of the last option found
};

inline constexpr int RE_GETOPT_END = -1;
inline constexpr int RE_GETOPT_BAD = '?';

// Returns the next option letter, '?' for a letter not in `options` (or ':')
// or an option whose argument is missing, and -1 when the options end. A
// letter followed by ':' in `options` takes an argument: the rest of the
// element after any '=' characters (-l=3 and -l3 both give 3), else the next
// element. "--" ends the options; "--word" reads as -W word. Only the first
// `count` elements are looked at. The list may be changed ("--word" is
// rewritten in place).
int re_getopt(ReGetopt& state, int count, std::vector<std::string>& list, std::string_view options);
