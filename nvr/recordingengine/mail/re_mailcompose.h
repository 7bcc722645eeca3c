// Notification mail text: the base64 and Q encoders, the character set of
// header texts and bodies (ISO-2022-JP or UTF-8), RFC 2047 encoded words and
// the message handed to the SMTP server after DATA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Characters written (without the terminating zero), or -1 when the
// (n + 2) / 3 x 4 characters and the zero do not fit; nothing is written then.
[[nodiscard]] int32_t re_Base64Encode(const uint8_t* bytes, size_t length, char* out, size_t out_size);

// Q encodings; they stop (zero-terminated) before the first item that would
// not fit and return the characters written.
int32_t re_QEncodeText(const uint8_t* bytes, size_t length, char* out, size_t out_size);
int32_t re_QEncodePhrase(const uint8_t* bytes, size_t length, char* out, size_t out_size);

// One encoded word "=?charset?mode?...?=" of `bytes` ('Q'; phrase: the phrase
// alphabet of names).
std::string re_EncodedWord(const char* charset, char mode, std::string_view bytes, bool phrase = false);

// Conversions of a wide text for the mail. All-ASCII text is returned as is.
// Japanese interface: ISO-2022-JP (bodies and subjects turn half-width
// katakana into full-width ones and send U+FF5E as the JIS wave dash; names
// keep half-width katakana with SO/SI), else UTF-8. With `encode` a
// non-ASCII result becomes RFC 2047 encoded words of at most 75 characters
// each, cut only between characters and joined by a folding line break.
std::string re_MailToCharset(bool encode, std::u16string_view text, bool japanese);
std::string re_MailToCharsetPhrase(bool encode, std::u16string_view text, bool japanese);

// The fields of one mail as queued.
struct ReMailText {
    std::string from_address;  // UTF-8
    std::string from_name;     // converted phrase (may be encoded words)
    std::string to_address;
    std::string to_name;
    std::string subject;       // converted header text
    std::u16string body;       // lines broken by single line feeds
    std::string date;          // RFC 5322 date-time (re_MailDate); none: no Date line
    std::string message_id;    // "<...@...>" (re_MailMessageId); none: no Message-ID line
};

// RFC 5322 date-time of `t` in the local zone, "Tue, 01 Jul 2025 12:34:56 +0200"
// (English names whatever the locale).
std::string re_MailDate(time_t t);
// A new RFC 5322 msg-id "<left@right>", different at every call: the right
// part is the domain of `from_address` when it has one made of letters,
// digits, '-' and '.', else `host`, else "localhost".
std::string re_MailMessageId(std::string_view from_address, std::string_view host);

// The message from the From line to the final "\r\n.\r\n": header lines
// (Date and Message-ID after the Subject when given),
// the body in its character set with CR LF line ends and every line that
// starts with "." given a second one, so the body can never end DATA early.
std::string re_MailCompose(const ReMailText& mail, bool japanese);

// Header text as configured, with CR and LF made blanks so that a configured
// name can never start a header line of its own.
std::string re_MailHeaderSafe(std::string_view text);
