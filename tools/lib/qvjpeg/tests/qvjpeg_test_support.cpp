// Helpers of the codec's tests.
#include "tools/lib/qvjpeg/tests/qvjpeg_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qvjpeg_test {

// Runs the command through the shell and waits for it. The result is the exit status, or -1 when
// the command did not exit by itself, for instance when a signal killed it. The process id and a
// random number in the file name keep test processes that run side by side from sharing one error
// file.
int run(const std::string& cmd, std::string* err) {
    std::string full = cmd;
    std::filesystem::path err_file;
    if (err) {
        err_file = std::filesystem::temp_directory_path() /
                   ("qvjpeg-err-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
        full += " 2>" + err_file.string();
    } else {
        full += " 2>/dev/null";
    }
    const int status = std::system(full.c_str());
    if (err) {
        // The shell has ended by now, so the file holds the complete error text.
        const Bytes e = read_file(err_file);
        err->assign(e.begin(), e.end());
        std::filesystem::remove(err_file);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool write_file(const std::filesystem::path& p, const Bytes& data) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(f);
}

bool write_pnm(const std::filesystem::path& p, const Image& img) {
    // A colour picture of 16 by 8 gets the head "P6\n16 8\n255\n", followed by 16 * 8 * 3 = 384
    // sample bytes.
    const std::string head = std::string(img.channels == 1 ? "P5" : "P6") + "\n" + std::to_string(img.width) +
                             " " + std::to_string(img.height) + "\n255\n";
    Bytes data(head.begin(), head.end());
    data.insert(data.end(), img.pixels.begin(), img.pixels.end());
    return write_file(p, data);
}

bool read_pnm(const Bytes& d, Image* out) {
    size_t p = 0;
    // Skips leading whitespace and stops at the whitespace after the token without consuming it.
    // At the end of the data it gives an empty string, which the checks on the magic and the
    // maximum value refuse.
    auto token = [&]() {
        while (p < d.size() && std::isspace(d[p])) ++p;
        std::string t;
        while (p < d.size() && !std::isspace(d[p])) t += char(d[p++]);
        return t;
    };
    const std::string magic = token();
    if (magic != "P5" && magic != "P6") return false;
    out->channels = magic == "P5" ? 1 : 3;
    out->width = std::atoi(token().c_str());
    out->height = std::atoi(token().c_str());
    // A maximum of 255 means one byte per sample, the only layout the size computed below fits.
    if (token() != "255") return false;
    // Exactly one whitespace byte separates the head from the samples. Skipping more by character
    // class would eat samples with values such as 0x20 or 0x0A.
    ++p;
    const size_t n = size_t(out->width) * size_t(out->height) * size_t(out->channels);
    // Extra bytes after the samples are tolerated, missing ones are not. Data that ends right
    // after "255" is refused too, as p is then already one past the size.
    if (d.size() < p + n) return false;
    out->pixels.assign(d.begin() + std::ptrdiff_t(p), d.begin() + std::ptrdiff_t(p + n));
    return true;
}

Image picture(int width, int height, int channels, uint32_t seed) {
    Image img;
    img.width = width;
    img.height = height;
    img.channels = channels;
    // Three of the arguments follow the picture's size: 96 by 64 gives 32, 16 and 21.
    img.pixels = jpegtest::picture(width, height, channels, seed, width / 3, height / 4,
                                   std::min(width, height) / 3, 24);
    return img;
}

Bytes cjpeg(const std::filesystem::path& dir, const Image& img, const std::string& options) {
    const auto in = dir / "in.pnm", out = dir / "out.jpg";
    if (!write_pnm(in, img)) return {};
    // An output left by an earlier call in the same directory must not be taken for this one's.
    std::filesystem::remove(out);
    if (run("cjpeg " + options + " -outfile " + out.string() + " " + in.string()) != 0) return {};
    return read_file(out);
}

bool djpeg(const std::filesystem::path& dir, const Bytes& jpeg, const std::string& options, Image* out) {
    const auto in = dir / "ref.jpg", pnm = dir / "ref.pnm";
    if (!write_file(in, jpeg)) return false;
    std::string err;
    if (run("djpeg " + options + " -pnm -outfile " + pnm.string() + " " + in.string(), &err) != 0)
        return false;
    // djpeg can exit with 0 and still have complained. A reference decoded with warnings is no
    // reference, so the test fails here even if the caller ignores the result.
    if (!err.empty()) {
        ADD_FAILURE() << "djpeg warns: " << err;
        return false;
    }
    return read_pnm(read_file(pnm), out);
}

bool qv_decode(const Bytes& jpeg, int scale, Image* out, uint16_t extra_flags) {
    JPEGINFO info{};
    info.flags = uint16_t(JPEG_MEMORY | extra_flags);
    info.buffer = const_cast<uint8_t*>(jpeg.data());
    info.buffer_length = uint32_t(jpeg.size());
    HJPEG h = jpegDecodeProlog(nullptr, &info);
    if (!h) return false;
    int32_t w = 0, ht = 0;
    jpegDecodeGetImageSize(h, &w, &ht, scale);
    // info started zeroed, so the component count is what the prolog stored. Raw output keeps that
    // count; otherwise three or more become 3 channels and fewer become 1, so four components give
    // 3 channels here.
    const int channels = (extra_flags & JPEG_RAW) ? info.components : (info.components >= 3 ? 3 : 1);
    out->width = w;
    out->height = ht;
    out->channels = channels;
    out->pixels.assign(size_t(w) * size_t(ht) * size_t(channels), 0);
    JPEGRECT rect{};
    rect.width = w;
    rect.height = ht;
    rect.stride = w * channels;
    rect.bits_per_pixel = 8 * channels;
    rect.first_line = out->pixels.data();
    const int lines = jpegDecodeScaleOutputToRect(h, &rect, uint32_t(ht), scale);
    // The epilog comes before the line count is judged, so a short decode gives its handle back as
    // well.
    jpegDecodeEpilog(h);
    if (lines != ht) return false;
    if (channels == 3 && !(extra_flags & JPEG_RAW))
        for (size_t i = 0; i < out->pixels.size(); i += 3) std::swap(out->pixels[i], out->pixels[i + 2]);
    return true;
}

Bytes qv_encode(const Image& img, const EncodeParams& p) {
    JPEGINFO info{};
    info.width = uint16_t(img.width);
    // With height_late the prolog is told 0, and the real height arrives only with the rectangle
    // below.
    info.height = p.height_late ? 0 : uint16_t(img.height);
    info.components = uint16_t(img.channels);
    // Grey keeps only the low byte of the sampling, the first component's factors: 0x221111
    // becomes 0x11.
    info.sampling = img.channels == 1 ? (p.sampling & 0xFF) : p.sampling;
    info.quality = uint16_t(p.quality);
    info.restart_interval = uint16_t(p.restart);
    info.flags = uint16_t(JPEG_MEMORY | p.flags);
    HJPEG h = jpegEncodeProlog(nullptr, &info);
    if (!h) return {};
    // The swap to BGR works in place, so it is done on a copy and the caller's picture stays as it
    // was.
    Bytes px = img.pixels;
    if (img.channels == 3 && !(p.flags & JPEG_RAW))
        for (size_t i = 0; i < px.size(); i += 3) std::swap(px[i], px[i + 2]);  // to BGR
    JPEGRECT rect{};
    rect.width = img.width;
    rect.height = img.height;
    rect.stride = img.width * img.channels;
    rect.bits_per_pixel = 8 * img.channels;
    rect.first_line = px.data();
    const int rows = jpegEncodeFromRect(h, &rect, uint32_t(img.height));
    // The epilog stands first in the condition so that it runs even when too few rows were taken.
    // The buffer and its length are read from info only after it.
    if (jpegEncodeEpilog(h) != 0 || rows != img.height) return {};
    DibGlobal g = static_cast<DibGlobal>(info.buffer);
    const uint8_t* data = platform::dib::global_lock(g);
    Bytes out(data, data + info.buffer_length);
    platform::dib::global_unlock(g);
    platform::dib::global_free(g);
    return out;
}

std::vector<Marker> markers(const Bytes& j) {
    std::vector<Marker> out;
    size_t p = 0;
    while (p + 1 < j.size()) {
        if (j[p] != 0xFF) {
            ++p;
            continue;
        }
        const int c = j[p + 1];
        // FF 00 is a stuffed data byte and is skipped whole. In FF FF the first byte is only fill,
        // so the walk moves by one and the second FF can still begin a marker.
        if (c == 0x00 || c == 0xFF) {
            p += c == 0 ? 2 : 1;
            continue;
        }
        out.push_back({c, p});
        // The start and end of the image and the restart markers D0 to D7 carry no length field.
        if (c == 0xD8 || c == 0xD9 || (c >= 0xD0 && c <= 0xD7)) {
            p += 2;
            continue;
        }
        if (p + 3 >= j.size()) break;
        // The length counts its own two bytes but not the marker's: FF E0 00 10 moves on by 2 + 16
        // = 18. After a scan header this lands in the entropy-coded data, which is then searched
        // byte by byte.
        p += 2 + size_t(j[p + 2] << 8 | j[p + 3]);
    }
    return out;
}

}  // namespace qvjpeg_test
