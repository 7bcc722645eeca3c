// HTTP/1.0 request parsing and reply text for the camera simulator.
#include "sim/http.h"

#include "platform/text/url.h"

#include <cctype>

namespace camsim {

// Turns the bytes of a request head into an HttpRequest and builds the head of a reply.
// http_parse_request() finds the head's end, splits the request line and the header lines, then
// reduces the target to path, query and decoded parameters. It keeps no state between calls, so a
// caller told Incomplete hands over the whole buffer again once more bytes are in. Header names
// compare without case, parameter names exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

const std::string* HttpRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return &v;
    return nullptr;
}

const std::string* HttpRequest::param(std::string_view name) const {
    for (const auto& [k, v] : params)
        if (k == name) return &v;
    return nullptr;
}

std::string http_url_decode(std::string_view text) {
    // The unchecked dereference relies on kKeepInvalid: an escape that cannot be decoded stays as
    // text instead of giving no result.
    return *platform::text::url_decode(text, platform::text::UrlEscapes::kKeepInvalid);
}

bool http_escapes_valid(std::string_view text) {
    return platform::text::url_decode(text, platform::text::UrlEscapes::kRefuseInvalid).has_value();
}

Params http_split_query(std::string_view query) {
    Params out;
    while (!query.empty()) {
        // Without a further '&' the item is all that is left and the query becomes empty, which
        // ends the loop. Empty items, as in "a=1&&b=2", are skipped.
        size_t amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (item.empty()) continue;
        // The first '=' splits, so "a=b=c" gives the name "a" and the value "b=c". Decoding comes
        // after the split, which keeps an escaped "%3D" or "%26" inside its name or value.
        size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            out.emplace_back(http_url_decode(item), std::string{});
        else
            out.emplace_back(http_url_decode(item.substr(0, eq)), http_url_decode(item.substr(eq + 1)));
    }
    return out;
}

// Finds the end of a request head: an empty line after CR LF or bare LF.
static size_t find_head_end(std::string_view buf) {
    for (size_t i = 0; i < buf.size(); ++i) {
        if (buf[i] != '\n') continue;
        // The index returned lies behind the empty line, so the head includes it. An LF and CR at
        // the very end of the buffer match neither test and wait for more bytes.
        if (i + 1 < buf.size() && buf[i + 1] == '\n') return i + 2;
        if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
    }
    return std::string_view::npos;
}

// Dropping a trailing CR here is what lets CR LF and bare LF lines share one path.
static std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

ParseStatus http_parse_request(std::string_view buffer, HttpRequest& out, size_t& consumed) {
    // Tolerate stray line ends between requests.
    size_t lead = 0;
    while (lead < buffer.size() && (buffer[lead] == '\r' || buffer[lead] == '\n')) ++lead;
    std::string_view buf = buffer.substr(lead);
    size_t end = find_head_end(buf);
    if (end == std::string_view::npos) return buf.size() > 65536 ? ParseStatus::Bad : ParseStatus::Incomplete;
    // Set before the checks below, so it also holds when they return Bad; it counts the stray line
    // ends skipped in front.
    consumed = lead + end;
    out = HttpRequest{};
    out.raw.assign(buf.substr(0, end));

    std::string_view head = buf.substr(0, end);
    // An LF is certain to be found, since find_head_end() stops only behind one.
    size_t nl = head.find('\n');
    std::string_view line = trim(head.substr(0, nl));
    head.remove_prefix(nl + 1);

    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return ParseStatus::Bad;
    size_t sp2 = line.find(' ', sp1 + 1);
    out.method.assign(line.substr(0, sp1));
    // A request line of two words, as in "GET /", leaves the version empty.
    if (sp2 == std::string_view::npos) {
        out.target.assign(line.substr(sp1 + 1));
    } else {
        out.target.assign(line.substr(sp1 + 1, sp2 - sp1 - 1));
        out.version.assign(trim(line.substr(sp2 + 1)));
    }
    if (out.target.empty()) return ParseStatus::Bad;

    while (!head.empty()) {
        nl = head.find('\n');
        std::string_view h = trim(head.substr(0, nl));
        head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
        // The empty line that ends the head is part of it and lands here.
        if (h.empty()) continue;
        size_t colon = h.find(':');
        if (colon == std::string_view::npos) return ParseStatus::Bad;
        out.headers.emplace_back(std::string(trim(h.substr(0, colon))),
                                 std::string(trim(h.substr(colon + 1))));
    }

    // The absolute form comes through a proxy: drop scheme and authority.
    std::string_view t = out.target;
    if (istarts_with(t, "http://")) {
        t.remove_prefix(7);
        size_t slash = t.find('/');
        t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    if (t.empty() || t.front() != '/') return ParseStatus::Bad;
    size_t q = t.find('?');
    out.path.assign(t.substr(0, q));
    if (q != std::string_view::npos) out.query.assign(t.substr(q + 1));
    out.params = http_split_query(out.query);
    return ParseStatus::Complete;
}

const char* http_reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Unknown";
    }
}

ReplyHead& ReplyHead::add(std::string_view name, std::string_view value) {
    fields_.emplace_back(std::string(name), std::string(value));
    return *this;
}

std::string ReplyHead::text(bool bareLf) const {
    const char* eol = bareLf ? "\n" : "\r\n";
    std::string out = version_ + " " + std::to_string(status_) + " " + http_reason(status_) + eol;
    for (const auto& [k, v] : fields_) out += k + ": " + v + eol;
    out += eol;
    return out;
}

}  // namespace camsim
