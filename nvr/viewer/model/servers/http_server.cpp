// HTTP server addresses and the address checks.
#include "nvr/viewer/model/servers/http_server.h"

#include "nvr/viewer/foundation/objectstore/object_stream.h"

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

}  // namespace

// The length limit keeps the sum at 99999 or less, so it cannot overflow. Leading zeros pass, as
// in "00080", while "0" and "65536" fail the range test at the end.
bool nvr_IsValidPort(std::u16string_view text) {
    if (text.empty() || text.size() > 5) return false;
    int32_t value = 0;
    for (char16_t c : text) {
        if (!IsDigit(c)) return false;
        value = value * 10 + (c - u'0');
    }
    return value >= 1 && value <= 65535;
}

bool nvr_IsValidHostName(std::u16string_view text) {
    static constexpr size_t kMaxName = 255;
    static constexpr size_t kMaxLabel = 63;
    if (text.empty() || text.size() > kMaxName) return false;
    // Rule 2 over the whole text, from the last character back, noting
    // whether the last label holds a letter or '-'.
    size_t labelLength = 0;
    bool inLastLabel = true;
    bool lastLabelNamed = false;
    bool anyNamed = false;
    // The index is unsigned, so it is tested before it is decremented and the loop ends after
    // position 0. Going backwards, the last label comes first, and the first dot met closes it.
    for (size_t i = text.size(); i-- > 0;) {
        const char16_t c = text[i];
        if (c == u'.') {
            // Two dots in a row would enclose an empty label, as in "a..b".
            if (i + 1 < text.size() && text[i + 1] == u'.') return false;
            labelLength = 0;
            inLastLabel = false;
            continue;
        }
        const bool named = IsLetter(c) || c == u'-';
        if (!named && !IsDigit(c)) return false;
        if (++labelLength > kMaxLabel) return false;
        if (named) {
            anyNamed = true;
            if (inLastLabel) lastLabelNamed = true;
        }
    }
    // Rule 3: a host name.
    if (text.back() == u'.' || lastLabelNamed) return true;
    // Rule 4: a dotted IPv4 address.
    if (anyNamed) return false;
    // Only digits and dots are left here, so "cam.10" has already been refused and c - u'0' is
    // always a digit's value.
    int32_t dots = 0;
    int32_t value = 0;
    size_t digits = 0;
    for (char16_t c : text) {
        if (c == u'.') {
            if (digits == 0) return false;
            ++dots;
            value = 0;
            digits = 0;
            continue;
        }
        value = value * 10 + (c - u'0');
        if (value > 255) return false;
        ++digits;
    }
    // Three dots mean four numbers; "10.0.1" has two and fails.
    return dots == 3 && digits > 0;
}

bool IsLoopbackHostName(std::u16string_view text) {
    return text == u"localhost" || text == u"localhost.localdomain" || text == u"127.0.0.1";
}

// The host goes before the name, and read() relies on this order. CameraServer writes its own
// fields behind these three strings.
void HttpServer::write(ObjOutputStream& out) {
    out.writeWideString(host_);
    out.writeWideString(name_);
    out.writeWideString(port_);
}

Pobject* HttpServer::read(ObjInputStream& in) {
    host_ = in.readWideString();
    name_ = in.readWideString();
    port_ = in.readWideString();
    return this;
}

void HttpServer::Assign(const HttpServer& other) {
    if (&other == this) return;
    host_ = other.host_;
    name_ = other.name_;
    port_ = other.port_;
}
