// The administration client's document writer (see admin_writer.h).
#include "nvr/viewer/model/admin/admin_writer.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text/utf.h"

namespace {

// Hands pieces to the output callback and keeps the running result; after a
// negative callback result nothing more is written.
class Pieces {
  public:
    Pieces(NvrOutputFn out, void* user) : out_(out), user_(user) {}
    // The total grows by what the callback returns, not by the size of the piece. An empty piece
    // never reaches the callback.
    void put(std::string_view bytes) {
        if (result_ < 0 || bytes.empty()) return;
        const int64_t n = out_(bytes.data(), bytes.size(), user_);
        result_ = n < 0 ? n : result_ + n;
    }
    // Takes in the result of a writer that has already called the output callback itself, so
    // nothing is output here.
    void add(int64_t section) {
        if (result_ < 0) return;
        result_ = section < 0 ? section : result_ + section;
    }
    bool failed() const { return result_ < 0; }
    int64_t result() const { return result_; }

  private:
    NvrOutputFn out_;
    void* user_;
    int64_t result_ = 0;
};

// The capacity is tested before the character, so an array filled to its end without a terminator
// is still read within bounds.
std::u16string_view text_of(const char16_t* array, size_t capacity) {
    size_t n = 0;
    while (n < capacity && array[n] != 0) ++n;
    return {array, n};
}

std::string escaped(std::u16string_view text) { return platform::text::utf16_to_utf8(nvrxml_escape(text)); }

// A fixed-point number as "%.Nf" writes it in the C locale, whatever locale
// the program runs under.
std::string fixed(double v, int places) {
    char buf[64];
    // A value whose digits do not fit the 64 bytes makes to_chars report an error, and "0" is
    // written in its place.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, places);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

}  // namespace

int64_t Admin_WriteTrigger(const NvrTrigger& t, NvrOutputFn out, void* user, uint32_t flags) {
    Pieces w(out, user);
    const std::u16string_view description = text_of(t.description, std::size(t.description));
    const std::u16string_view name = text_of(t.camera_name, std::size(t.camera_name));
    const std::string_view host(t.server_host, ::strnlen(t.server_host, sizeof t.server_host));

    // The start tag is gathered in one string so that it reaches the callback as a single piece.
    std::string head = "<TRIGGER";
    // An id of 0 leaves the attribute out; 255 is written in hexadecimal as id="ff".
    if (t.camera_id != 0) {
        char id[32];
        std::snprintf(id, sizeof id, " id=\"%llx\"", static_cast<unsigned long long>(t.camera_id));
        head += id;
    }
    if (!name.empty()) head += " name=\"" + escaped(name) + "\"";
    // Port and server id are written only along with a host. The id goes through a 32-bit unsigned
    // cast, so -1 would appear as 4294967295.
    if (!host.empty()) {
        head += " server=\"" + escaped(platform::text::utf8_to_utf16(host)) + ":" + std::to_string(t.server_port) +
                "\" serverid=\"" + std::to_string(static_cast<uint32_t>(t.server_id)) + "\"";
    }
    head += ">\r\n";
    w.put(head);
    w.put("<PRI>" + std::to_string(t.priority) + "</PRI>\r\n");
    w.put("<TIME>" + std::to_string(t.time) + "</TIME>\r\n");
    if (t.rate > 0) w.put("<RATE>" + fixed(t.rate, 1) + "</RATE>\r\n");
    // -2 leaves out both elements. Other values are written one higher: 4 gives 5, and -1 gives 0
    // followed by the explicit position. Positions are held in hundredths, so a pan of 1250 is
    // written as 12.50.
    if (t.preset != -2) {
        w.put("<PRESET>" + std::to_string(static_cast<uint32_t>(t.preset + 1)) + "</PRESET>");
        if (t.preset == -1)
            w.put("<PTZ>" + fixed(t.pan / 100.0, 2) + "/" + fixed(t.tilt / 100.0, 2) + "/" + fixed(t.zoom / 100.0, 2) +
                  "</PTZ>\r\n");
    }
    if (t.r != -1) w.put("<R>" + std::to_string(t.r) + "</R>\r\n");
    if (!description.empty()) w.put("<DESCRIPTION>\r\n" + escaped(description) + "</DESCRIPTION>\r\n");
    if (t.audio) w.put("<AUDIO>1</AUDIO>\r\n");
    w.put("<RECNOW>1</RECNOW>\r\n");
    w.put("</TRIGGER>\r\n");
    // Admin_WriteDocument clears this flag before calling here, because it writes the closing tag
    // itself.
    if (flags & NVR_WRITE_FOOTER) w.put("</DAZ>\r\n");
    return w.result();
}

int64_t Admin_WriteDocument(const NvrDocument* doc, uint32_t action, NvrOutputFn out, void* user, uint32_t flags) {
    if (doc == nullptr) return 0;
    const uint32_t type = doc->type;
    // Checked before the header is written, so a type outside the range causes no output at all.
    if (type < NVR_DOC_GENERAL || type > NVR_DOC_TRIGGER) return 0;
    Pieces w(out, user);
    w.add(nvrxml_write_header(out, type, action, user, flags & NVR_WRITE_BOM));
    // Sections never write a prologue or footer of their own.
    const uint32_t section = flags & ~uint32_t(NVR_WRITE_PROLOGUE | NVR_WRITE_BOM | NVR_WRITE_FOOTER);
    // Limits the counts so that a record claiming more entries than the maximum cannot drive the
    // loops below past it.
    const uint32_t camsvrs = doc->camsvr_count > kNvrMaxCamsvrs ? uint32_t(kNvrMaxCamsvrs) : doc->camsvr_count;
    const uint32_t cameras = doc->camera_count > kNvrMaxCameras ? uint32_t(kNvrMaxCameras) : doc->camera_count;
    switch (type) {
        case NVR_DOC_GENERAL:
            if (!w.failed()) w.add(nvrxml_write_general(&doc->general, out, user, section));
            break;
        case NVR_DOC_CAMSVR:
            // The element writers call the callback directly, past the guard in Pieces. Without
            // the failed() test in the loop, output would go on after the callback had reported an
            // error.
            for (uint32_t i = 0; i < camsvrs && !w.failed(); ++i)
                w.add(nvrxml_write_camsvr(&doc->camsvrs[i], out, user,
                                          section | NVR_WRITE_CAMSVR_CAMERAS | NVR_WRITE_ENCODE_PASSWORDS));
            break;
        case NVR_DOC_CAMERA:
            for (uint32_t i = 0; i < cameras && !w.failed(); ++i)
                w.add(nvrxml_write_camera(&doc->cameras[i], out, user, section | NVR_WRITE_STATE));
            break;
        // Uses the same element writer as the camera document; only the added flag selects
        // schedules instead of state.
        case NVR_DOC_SCHEDULE:
            for (uint32_t i = 0; i < cameras && !w.failed(); ++i)
                w.add(nvrxml_write_camera(&doc->cameras[i], out, user, section | NVR_WRITE_SCHEDULES));
            break;
        case NVR_DOC_TRIGGER:
            if (!w.failed()) w.add(Admin_WriteTrigger(doc->trigger, out, user, section));
            break;
        default:
            break;
    }
    // After a failure put does nothing, so the first negative result is what the caller gets.
    w.put("</DAZ>\r\n");
    return w.result();
}
