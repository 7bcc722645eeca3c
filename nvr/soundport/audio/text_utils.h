// Text utilities of the HTTP client: URL splitter, field splitter, trimmer
// and delimiter tokenizer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace soundport {

class UrlParts {
  public:
    void Clear() { *this = UrlParts(); }
    void Parse(std::string_view url);

    const std::string& Scheme() const { return scheme_; }
    const std::string& Host() const { return host_; }
    int Port() const { return port_; }
    const std::string& Path() const { return path_; }
    const std::string& Fragment() const { return fragment_; }

  private:
    std::string scheme_;
    std::string host_;
    int port_ = 0;
    std::string path_;
    std::string fragment_;
};

// Copies source into *destination up to the first delimiter character (or the
// end) and returns that delimiter's position (or the length).
size_t SplitAt(std::string_view source, std::string* destination, std::string_view delimiters);

// Without leading and trailing bytes whose signed value is 32 or less (blanks,
// control characters and every byte from 0x80 up).
std::string Trim(std::string_view text);

class Tokenizer {
  public:
    Tokenizer(std::string_view text, std::string_view delimiters, bool delimiters_are_tokens = false)
        : rest_(text), delimiters_(delimiters), delimiters_are_tokens_(delimiters_are_tokens) {}
    bool HasMore() const { return !rest_.empty(); }
    std::string Next();

  private:
    std::string_view rest_;
    std::string delimiters_;
    bool delimiters_are_tokens_;
};

}  // namespace soundport
