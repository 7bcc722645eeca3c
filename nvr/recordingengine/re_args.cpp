// Argument list and option scanner of the recording engine.
#include "nvr/recordingengine/re_args.h"

namespace {

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// Quotes mean nothing to this split: a quoted value holding a blank ends up in two elements, and
// only `tail` still has it in one piece. A tail of "-l 3" gives three elements: the whole line,
// "-l" and "3".
ReArgs re_BuildArgs(std::string_view command_line, std::string_view tail) {
    ReArgs a;
    a.command_line = std::string(command_line);
    a.tail = std::string(tail);
    a.list.push_back(a.command_line);
    size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && is_separator(tail[i])) ++i;
        const size_t start = i;
        while (i < tail.size() && !is_separator(tail[i])) ++i;
        // Blanks at the end of the tail leave start == i, so no empty element is added.
        if (i > start) a.list.emplace_back(tail.substr(start, i - start));
    }
    return a;
}

ReArgs re_BuildArgsFromMain(int argc, const char* const* argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        const std::string_view a(argv[i]);
        // The shell took the quotes of an account or password with blanks;
        // put them back so that install reads the value whole.
        const bool credential = a.substr(0, 4) == "-ur=" || a.substr(0, 4) == "-pw=";
        // -pw=a b becomes -pw="a b"; a value that already holds a quote is passed on unchanged.
        if (credential && a.find_first_of(" \t") != std::string_view::npos &&
            a.find('"') == std::string_view::npos) {
            tail += std::string(a.substr(0, 4)) + '"' + std::string(a.substr(4)) + '"';
        } else {
            tail += a;
        }
    }
    std::string line = argc > 0 && argv[0] != nullptr ? argv[0] : "CaptureDaemon";
    if (!tail.empty()) line += " " + tail;
    return re_BuildArgs(line, tail);
}

int re_getopt(ReGetopt& st, int count, std::vector<std::string>& list, std::string_view options) {
    if (st.index == 0) st.index = 1;
    // Keeps every list[st.index] below inside the list when the caller's count is too large.
    if (count > static_cast<int>(list.size())) count = static_cast<int>(list.size());
    // A position other than 0 means the last call stopped inside a group such as -ab, so the
    // element checks are skipped.
    if (st.pos == 0) {
        if (st.index >= count) return RE_GETOPT_END;
        std::string& cur = list[st.index];
        // The index stays on this element, so a later scan meets it again.
        if (cur.empty() || cur[0] != '-' || cur.size() == 1) return RE_GETOPT_END;
        if (cur == "--") {
            ++st.index;
            return RE_GETOPT_END;
        }
        // Long words become arguments of option W.
        if (cur[1] == '-') cur[1] = 'W';
        st.pos = 1;
    }
    std::string& cur = list[st.index];
    const char letter = cur[st.pos++];
    const bool at_end = st.pos >= cur.size();
    // ':' only marks arguments in `options` and must not match as a letter.
    const size_t found = letter == ':' ? std::string_view::npos : options.find(letter);
    if (found == std::string_view::npos) {
        if (at_end) {
            ++st.index;
            st.pos = 0;
        }
        return RE_GETOPT_BAD;
    }
    const bool takes_arg = found + 1 < options.size() && options[found + 1] == ':';
    if (!takes_arg) {
        if (at_end) {
            ++st.index;
            st.pos = 0;
        }
        return static_cast<unsigned char>(letter);
    }
    // For -l=3 the position is 2 here and moves to 3, leaving "3"; a bare -l= falls through to the
    // next element.
    size_t from = st.pos;
    while (from < cur.size() && cur[from] == '=') ++from;
    st.pos = 0;
    ++st.index;
    if (from < cur.size()) {
        st.arg = cur.substr(from);
        return static_cast<unsigned char>(letter);
    }
    if (st.index >= count) {
        st.arg.clear();
        return RE_GETOPT_BAD;
    }
    // Taken whatever it looks like, even when it starts with '-'.
    st.arg = list[st.index++];
    return static_cast<unsigned char>(letter);
}
