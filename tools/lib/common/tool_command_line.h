// The camera tools' command-line reader: the two routines every tool shares
// for quoted values (GetQuotedArgumentLength, UnescapeArgument) and the
// option reader of the tools' shape over a tool's own option table, on
// platform/cmdline. Options are found only at a token's start, the longest
// name of the table first; a value is glued to its option, optionally in
// double quotes right after the name. Options marked as taken from the
// argument vector (passwords, user names, paths) read their value from the
// C runtime's split of the line, with the producer's escapes undone.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The length of the quoted value at the start of `text` (which begins with a
// double quote), quotes included: up to the first later quote for which the
// text since the previous quote holds an even number of backslashes; at most
// the text's length.
int GetQuotedArgumentLength(std::u16string_view text);

// Undoes the producer's escapes of a value taken from the argument vector:
// a run of backslashes before a double quote stays (the C runtime has handled
// it), and so does, for a quoted value, a run that reaches the end; otherwise
// a pair of backslashes becomes one, and a single backslash is dropped while
// the character after it stays.
void UnescapeArgument(std::u16string& out, std::u16string_view argument, bool quoted);

// One option of a tool's table.
struct ToolOption {
    std::u16string_view name;   // "-vh"
    bool from_vector = false;   // the value comes from the argument vector
};

// A command line as a tool reads it: the text and its C runtime split.
class ToolCommandLine {
  public:
    ToolCommandLine(std::u16string line, std::span<const ToolOption> table);

    const std::u16string& line() const { return line_; }
    bool empty() const { return line_.empty(); }

    // True when `name` starts a token (a flag such as "-solo").
    bool HasOption(std::u16string_view name) const;
    // The value of `name` (see above), trimmed of white space; false when the
    // option is missing or its value is empty. A value that stops at once
    // (the option followed by " -") counts as missing.
    bool GetOption(std::u16string_view name, std::u16string& out) const;

  private:
    std::vector<std::u16string_view> Names() const;

    std::u16string line_;
    std::span<const ToolOption> table_;
    std::vector<std::u16string> vector_;  // the C runtime's argument vector
};
