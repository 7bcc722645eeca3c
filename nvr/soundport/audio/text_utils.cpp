// URL splitting, trimming and tokenizing for the HTTP client.
#include "nvr/soundport/audio/text_utils.h"

#include <algorithm>
#include <cctype>

namespace soundport {

// Breaks URL text into scheme, host, port, path and fragment, and holds the smaller cutting
// helpers. Parse eats a view of its own slash-normalized copy from left to right, so each step
// relies on the one before having removed its piece. In SplitAt and the tokenizer a search that
// finds nothing is clamped to the text's length, so the end acts as a delimiter.
void UrlParts::Parse(std::string_view url_in) {
    Clear();
    std::string url(url_in);
    std::replace(url.begin(), url.end(), '\\', '/');
    std::string_view rest = url;

    const size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
        scheme_.assign(rest.substr(0, colon));
        for (char& c : scheme_) c = char(std::tolower(static_cast<unsigned char>(c)));
        // A drive path keeps its prefix: "C:\a\b" has ":/a" here, not "://", so "C" is read again
        // as the host and the ":/" test below makes it a file.
        if (rest.substr(colon, 3) == "://") rest.remove_prefix(colon + 3);
    } else {
        scheme_ = "http";
    }

    const size_t host_end = std::min(rest.find_first_of(":/"), rest.size());
    host_.assign(rest.substr(0, host_end));
    rest.remove_prefix(host_end);

    bool file_form = false;
    if (rest.substr(0, 2) == ":/") {
        scheme_ = "file";
        file_form = true;
        rest.remove_prefix(2);
    } else if (!rest.empty() && rest[0] == ':') {
        rest.remove_prefix(1);
        int64_t port = 0;
        size_t i = 0;
        for (; i < rest.size() && rest[i] != '/'; ++i) {
            // Non-digits are passed over, so "8a0" gives 80; the cap on the next line keeps a long
            // digit run within int.
            if (!std::isdigit(static_cast<unsigned char>(rest[i]))) continue;
            port = std::min<int64_t>(port * 10 + (rest[i] - '0'), 0x7FFFFFFF);
        }
        port_ = int(port);
        rest.remove_prefix(i);
    }
    if (!file_form && port_ == 0) {
        if (scheme_ == "http")
            port_ = 80;
        else if (scheme_ == "telnet")
            port_ = 23;
        else if (scheme_ == "ftp")
            port_ = 20;
    }

    const size_t hash = rest.find('#');
    path_.assign(rest.substr(0, hash));
    if (file_form) {
        // Host "C" and rest "a/b" are joined again as "C:/a/b"; the port stays 0 and a fragment is
        // dropped.
        path_ = host_ + ":/" + path_;
        host_.clear();
        return;
    }
    if (path_.rfind("//", 0) == 0) {
        scheme_ = "file";
        return;
    }
    if (hash != std::string_view::npos) fragment_.assign(rest.substr(hash + 1));
}

size_t SplitAt(std::string_view source, std::string* destination, std::string_view delimiters) {
    const size_t pos = std::min(source.find_first_of(delimiters), source.size());
    if (destination) destination->assign(source.substr(0, pos));
    return pos;
}

std::string Trim(std::string_view text) {
    auto blank = [](char c) { return static_cast<signed char>(c) <= 32; };
    size_t b = 0, e = text.size();
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

// An empty result does not prove the end, so loop on HasMore: without delimiter tokens ",a" gives
// "" and then "a", while "a,,b" gives just "a" and "b". The text is only viewed and must outlive
// the tokenizer.
std::string Tokenizer::Next() {
    if (rest_.empty()) return {};
    if (delimiters_are_tokens_ && delimiters_.find(rest_[0]) != std::string::npos) {
        std::string token(1, rest_[0]);
        rest_.remove_prefix(1);
        return token;
    }
    const size_t end = std::min(rest_.find_first_of(delimiters_), rest_.size());
    std::string token(rest_.substr(0, end));
    rest_.remove_prefix(end);
    if (!delimiters_are_tokens_) {
        const size_t skip = std::min(rest_.find_first_not_of(delimiters_), rest_.size());
        rest_.remove_prefix(skip);
    }
    return token;
}

}  // namespace soundport
