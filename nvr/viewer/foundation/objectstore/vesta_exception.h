// The exceptions of the object store: VestaException for errors in object
// records (bad tags, unknown classes, unresolved references, input that ends
// early), UserException where the class library raised its user exception
// (end of input inside a brace block). Loaders of cache files catch both as
// std::exception.
#pragma once

#include <exception>
#include <string_view>

class VestaException : public std::exception {
  public:
    static constexpr size_t kMaxMessage = 199;

    // "Unexpected" until a message is set.
    VestaException();
    explicit VestaException(std::string_view text);

    // Keeps at most 199 bytes of `text`, cut on a character boundary.
    void setMessage(std::string_view text);
    const char* message() const { return message_; }
    const char* what() const noexcept override { return message_; }

  private:
    char message_[kMaxMessage + 1];
};

class UserException : public std::exception {
  public:
    const char* what() const noexcept override { return "User exception"; }
};
