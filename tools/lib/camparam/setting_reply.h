// CamParam's reply store: the lines of a setting-protocol reply body, decoded,
// looked up by name (the first line of a name wins), and the error list of
// its "SettingError" (else "ServerError") line, handed out one at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CKXVarsBuff {
  public:
    struct Line {
        std::string name, value;
    };
    struct Error {
        int32_t number = 0;
        std::string name, message;
    };

    // Takes the body apart: only a body beginning "Status=" has lines; lines
    // end at LF (a CR before it stays in the value, a last line needs no LF)
    // and stop at a line beginning "END"; each splits at its first "=" and
    // both halves are percent-decoded ("%" without two hexadecimal digits
    // kept).
    explicit CKXVarsBuff(std::string_view body);
    virtual ~CKXVarsBuff() = default;

    const std::string* Find(std::string_view name) const;
    const std::vector<Line>& Lines() const { return lines_; }
    const std::vector<Error>& Errors() const { return errors_; }
    // The next error, or nothing at the end of the list.
    const Error* NextError();

  private:
    std::vector<Line> lines_;
    std::vector<Error> errors_;
    size_t next_error_ = 0;
};
