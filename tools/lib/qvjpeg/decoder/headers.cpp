// The decoder's header parsing: SOI, the table phases (DHT, DQT, DRI, APPn with JFIF, COM),
// the frame header (SOF0 to SOF3) and scan headers, with every field checked before it sizes
// anything.
#include <cstring>
#include <vector>

#include "tools/lib/qvjpeg/decoder/bits.h"
#include "tools/lib/qvjpeg/decoder/decoder.h"
#include "tools/lib/qvjpeg/qvjpeg_state.h"

namespace qvjpeg {

namespace {

// The next marker at the source's position (fill bytes 0xFF allowed before it); -1 when the
// bytes there are not a marker or the data ends.
int read_marker(Source& s) {
    if (s.get() != 0xFF) return -1;
    int c;
    do c = s.get();
    while (c == 0xFF);
    // Zero after 0xFF is a stuffed data byte rather than a marker, and a negative value is the end
    // of the data. Both give -1, so callers need just one test.
    return c <= 0 ? -1 : c;
}

// A segment's body (after its length field).
bool read_segment(Source& s, std::vector<uint8_t>* body) {
    // Separate declarators run left to right, so a is the high byte; inside one expression the two
    // get() calls would have no fixed order.
    const int a = s.get(), b = s.get();
    if (a < 0 || b < 0) return false;
    const int len = a << 8 | b;
    // The length counts its own two bytes: 2 is an empty body, and anything lower would wrap in
    // the resize below.
    if (len < 2) return false;
    body->resize(size_t(len - 2));
    for (auto& byte : *body) {
        const int c = s.get();
        if (c < 0) return false;
        byte = uint8_t(c);
    }
    return true;
}

// Assigns canonical codes: they count up within a length and double on the way to the next. With
// one code of 2 bits and two of 3 bits, the codes are 00, 010 and 011; valoff[3] is 1 - 2 = -1, so
// code 2 finds vals[1]. A look entry holds the length in its high byte and the value in its low
// byte, and 0 where no code of up to kLookBits fits.
bool build_huffman(HuffTable& t) {
    std::memset(t.look, 0, sizeof t.look);
    int code = 0, k = 0;
    for (int len = 1; len <= 16; ++len) {
        const int n = t.bits[len];
        // Tested before the fill, because this bound is also what keeps code << shift within 1 <<
        // kLookBits entries.
        if (code + n > (1 << len)) return false;  // more codes than the length allows
        t.valoff[len] = k - code;
        for (int i = 0; i < n; ++i, ++k, ++code) {
            if (len <= HuffTable::kLookBits) {
                // A short code owns each entry that begins with it: with shift 2, code 3 fills
                // entries 12 to 15.
                const int shift = HuffTable::kLookBits - len;
                for (int j = 0; j < (1 << shift); ++j)
                    t.look[(code << shift) | j] = uint16_t(len << 8 | t.vals[k]);
            }
        }
        // A length without codes gets -1, which no code is less than or equal to.
        t.maxcode[len] = n ? code - 1 : -1;
        code <<= 1;
    }
    // Greater than any 17-bit code, so a search that climbs the lengths while the code exceeds
    // maxcode ends here.
    t.maxcode[17] = 0x7FFFFFFF;
    t.built = true;
    return true;
}

// One segment may carry several tables back to back. A failure part way leaves the earlier ones
// replaced.
bool parse_dht(Decoder* d, const std::vector<uint8_t>& b) {
    size_t p = 0;
    while (p < b.size()) {
        // One class and number byte plus 16 counts. The subtraction cannot wrap, as p is below the
        // size here.
        if (b.size() - p < 17) return false;
        const int tc = b[p] >> 4, th = b[p] & 15;
        if (tc > 1 || th > 3) return false;
        HuffTable& t = tc == 0 ? d->dc[th] : d->ac[th];
        int count = 0;
        for (int i = 1; i <= 16; ++i) count += b[p + size_t(i)];
        if (count > 255 || b.size() - p - 17 < size_t(count)) return false;
        // The reset clears what an earlier table with this number left behind, so parse_scan
        // builds the lookup again for the new codes.
        t = HuffTable{};
        std::memcpy(t.bits + 1, &b[p + 1], 16);
        std::memcpy(t.vals, &b[p + 17], size_t(count));
        t.count = count;
        t.defined = true;
        p += 17 + size_t(count);
    }
    return true;
}

// Entries stay in the order sent, zigzag in a JPEG stream, and parse_scan copies them in that same
// order. A component that has already latched its table is not affected by a later one.
bool parse_dqt(Decoder* d, const std::vector<uint8_t>& b) {
    size_t p = 0;
    while (p < b.size()) {
        const int pq = b[p] >> 4, tq = b[p] & 15;
        if (pq > 1 || tq > 3) return false;
        const size_t n = pq ? 128 : 64;
        if (b.size() - p - 1 < n) return false;
        for (int k = 0; k < 64; ++k)
            d->qt[tq][k] = pq ? uint16_t(b[p + 1 + 2 * size_t(k)] << 8 | b[p + 2 + 2 * size_t(k)])
                              : b[p + 1 + size_t(k)];
        d->qt_defined[tq] = true;
        p += 1 + n;
    }
    return true;
}

bool parse_app0(QvjpegState* h, const std::vector<uint8_t>& b) {
    Decoder* d = h->dec.get();
    // An APP0 that is not JFIF, or is too short for the 14 fixed bytes, is skipped and not an
    // error, hence true.
    if (b.size() + 2 <= 7 || b.size() < 14 || std::memcmp(b.data(), "JFIF\0", 5) != 0) return true;
    d->units = b[7];
    d->x_density = b[8] << 8 | b[9];
    d->y_density = b[10] << 8 | b[11];
    const int tw = b[12], th = b[13];
    if ((h->flags & JPEG_APP0) && h->info && h->info->app0) {
        JPEGAPP0* a = h->info->app0;
        a->x_density = uint16_t(d->x_density);
        a->y_density = uint16_t(d->y_density);
        a->units = uint8_t(d->units);
        // Only the thumbnail bytes the segment carries.
        const size_t carried = b.size() - 14, wanted = size_t(tw) * size_t(th) * 3;
        const size_t n = carried < wanted ? carried : wanted;
        // The size is passed on as declared, even if fewer bytes came: 10 x 10 needs 300 bytes,
        // while a segment may carry 120.
        a->thumb_width = uint8_t(tw);
        a->thumb_height = uint8_t(th);
        if (n) std::memcpy(a->thumbnail, &b[14], n);
    }
    return true;
}

// One table phase: segments up to the first marker it does not handle, which it returns.
int table_phase(QvjpegState* h, int first = -1) {
    Decoder* d = h->dec.get();
    std::vector<uint8_t> body;
    for (;;) {
        // A caller that has already consumed a marker hands it in as first. It is used once and
        // then cleared, otherwise the loop would treat the next segment as the same marker again.
        const int m = first >= 0 ? first : read_marker(d->src);
        first = -1;
        if (m < 0) return -1;
        const bool table =
            m == kDHT || m == kDQT || m == kDRI || m == kDAC || (m >= kAPP0 && m <= 0xEF) || m == kCOM;
        if (!table) return m;
        // The body is read even for segments that are then ignored (DAC, COM, the other APPn),
        // since that is what moves the source to the next marker.
        if (!read_segment(d->src, &body)) return -1;
        bool ok = true;
        if (m == kDHT)
            ok = parse_dht(d, body);
        else if (m == kDQT)
            ok = parse_dqt(d, body);
        else if (m == kDRI) {
            // An interval of 0 is valid and switches restarts off.
            ok = body.size() == 2;
            if (ok) d->restart_interval = body[0] << 8 | body[1];
        } else if (m == kAPP0)
            ok = parse_app0(h, body);
        if (!ok) return -1;
    }
}

// Fills the decoder's frame fields as it checks them, so after a false return they are partly set
// and must not be used. The geometry worked out here sizes the planes and ends the MCU loops
// later.
bool parse_frame(QvjpegState* h, int marker) {
    Decoder* d = h->dec.get();
    std::vector<uint8_t> b;
    if (!read_segment(d->src, &b) || b.size() < 6) return false;
    d->sof = marker;
    d->precision = b[0];
    d->height = b[1] << 8 | b[2];
    d->width = b[3] << 8 | b[4];
    d->nf = b[5];
    // Height 0 is let through: it means that a DNL marker gives the number of lines after the scan
    // data.
    if (d->nf < 1 || d->nf > 4 || b.size() != 6 + 3 * size_t(d->nf) || d->width == 0) return false;
    d->progressive = marker == kSOF2;
    d->lossless = marker == kSOF3;
    if (d->lossless ? (d->precision < 2 || d->precision > 16) : d->precision != 8) return false;
    // In 64 bits, as 65535 x 65535 does not fit an int. An unknown height counts as one line here;
    // for sequential frames decode_to_rect applies the cap again as rows are added.
    const uint64_t pixels = uint64_t(d->width) * uint64_t(d->height ? d->height : 1);
    if (pixels > pixel_cap()) return false;
    if (d->height == 0 && d->progressive) return false;  // the coefficient room needs the height
    uint32_t sampling = 0;
    d->hmax = d->vmax = 1;
    for (int i = 0; i < d->nf; ++i) {
        Component& c = d->comp[i];
        c.id = b[6 + 3 * size_t(i)];
        c.sampling = b[7 + 3 * size_t(i)];
        c.h = c.sampling >> 4;
        c.v = c.sampling & 15;
        c.tq = b[8 + 3 * size_t(i)];
        // Factors of 1 and 2 only: write_lines relies on this, as it replicates by a shift of at
        // most one.
        if (c.h < 1 || c.h > 2 || c.v < 1 || c.v > 2 || c.tq > 3) return false;
        for (int j = 0; j < i; ++j)
            if (d->comp[j].id == c.id) return false;
        // The first component ends up highest: 0x22, 0x11, 0x11 give 0x221111. Four components
        // fill the 32 bits.
        sampling = sampling << 8 | c.sampling;
        if (c.h > d->hmax) d->hmax = c.h;
        if (c.v > d->vmax) d->vmax = c.v;
    }
    // One component is coded in non-interleaved blocks whatever its factors: it is at full
    // resolution, so it is decoded as 1x1.
    if (d->nf == 1) d->comp[0].h = d->comp[0].v = d->hmax = d->vmax = 1;
    // Lossless frames of several components are decoded pixel by pixel: 1x1 only.
    if (d->lossless && (d->hmax != 1 || d->vmax != 1)) return false;
    // Rounded up to whole MCUs: width 17 with hmax 2 gives (17 + 15) / 16 = 2. An unknown height
    // gives mcus_y = 0, so loops must test the height before they compare with it.
    d->mcus_x = (d->width + 8 * d->hmax - 1) / (8 * d->hmax);
    d->mcus_y = (d->height + 8 * d->vmax - 1) / (8 * d->vmax);
    for (int i = 0; i < d->nf; ++i) {
        Component& c = d->comp[i];
        c.bw = d->mcus_x * c.h;
        c.bh = d->mcus_y * c.v;
        const int cw = (d->width * c.h + d->hmax - 1) / d->hmax,
                  ch = (d->height * c.v + d->vmax - 1) / d->vmax;
        // Blocks that cover the component itself, without the padding to whole MCUs. For width 17
        // and hmax 2, a component with h = 2 has bw 4 but scan_bw 3; one with h = 1 is 9 samples
        // wide and has 2 for both.
        c.scan_bw = (cw + 7) / 8;
        c.scan_bh = (ch + 7) / 8;
    }
    JPEGFRAMEHEADER& f = h->frame;
    f = JPEGFRAMEHEADER{};
    for (int i = 0; i < d->nf; ++i) {
        f.component[i][0] = uint8_t(d->comp[i].id);
        // Taken from sampling and not from h and v, which are forced to 1 for a single component;
        // the caller sees the factors as coded.
        f.component[i][1] = uint8_t(d->comp[i].sampling >> 4);
        f.component[i][2] = uint8_t(d->comp[i].sampling & 15);
        f.component[i][3] = uint8_t(d->comp[i].tq);
    }
    f.sof_marker = uint16_t(0xFF00 | marker);
    f.y = uint16_t(d->height);
    f.x = uint16_t(d->width);
    f.p = uint8_t(d->precision);
    f.nf = uint8_t(d->nf);
    if (h->info) h->info->sampling = sampling;
    return true;
}

}  // namespace

// Reads a scan header (after its SOS marker) and makes the scan ready.
bool parse_scan(Decoder* d) {
    std::vector<uint8_t> b;
    if (!read_segment(d->src, &b) || b.empty()) return false;
    const int ns = b[0];
    // One count byte, two bytes per component, then three for ss, se and the ah/al pair.
    if (ns < 1 || ns > d->nf || b.size() != 4 + 2 * size_t(ns)) return false;
    for (int i = 0; i < ns; ++i) {
        const int id = b[1 + 2 * size_t(i)], tables = b[2 + 2 * size_t(i)];
        int k = 0;
        while (k < d->nf && d->comp[k].id != id) ++k;
        if (k == d->nf) return false;
        for (int j = 0; j < i; ++j)
            if (d->scan_comp[j] == k) return false;
        // scan_comp maps the order in the scan to the order in the frame; the two may differ.
        d->scan_comp[i] = k;
        d->comp[k].dc_table = tables >> 4;
        d->comp[k].ac_table = tables & 15;
        if (d->comp[k].dc_table > 3 || d->comp[k].ac_table > 3) return false;
    }
    d->ns = ns;
    const size_t p = 1 + 2 * size_t(ns);
    d->ss = b[p];
    d->se = b[p + 1];
    d->ah = b[p + 2] >> 4;
    d->al = b[p + 2] & 15;
    if (d->progressive) {
        // A progressive scan is either DC alone (ss = se = 0) or a band of AC terms, and an AC
        // band belongs to a single component.
        if (d->se > 63 || d->ss > d->se || (d->ss == 0 && d->se != 0) || (d->ss > 0 && ns != 1) ||
            d->al > 13 || d->ah > 13)
            return false;
    } else if (d->lossless) {
        // Lossless and sequential frames must carry all components in one scan. For lossless, ss
        // and al are checked by lossless_to_rect, where they select the predictor and the point
        // transform.
        if (ns != d->nf) return false;
    } else if (d->ss != 0 || d->se != 63 || d->ah != 0 || d->al != 0 || (ns != d->nf)) {
        return false;
    }
    // Tables this scan needs, built now; quantisation tables latched at a component's first scan.
    for (int i = 0; i < ns; ++i) {
        Component& c = d->comp[d->scan_comp[i]];
        // A DC refinement scan (ss = 0, ah > 0) reads plain bits and needs no table; AC refinement
        // still does. Lossless differences use the DC tables.
        const bool needs_dc = d->lossless || !d->progressive || (d->ss == 0 && d->ah == 0);
        const bool needs_ac = !d->lossless && (!d->progressive || d->ss > 0);
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 0 ? !needs_dc : !needs_ac) continue;
            HuffTable& t = pass == 0 ? d->dc[c.dc_table] : d->ac[c.ac_table];
            if (!t.defined) return false;
            if (!t.built && !build_huffman(t)) return false;
        }
        // dequant[0] == 0 marks a component that has not latched its table. Zero steps become 1
        // below, which keeps that mark reliable.
        if (!d->lossless && c.dequant[0] == 0) {
            if (!d->qt_defined[c.tq]) return false;
            for (int k = 0; k < 64; ++k) c.dequant[k] = d->qt[c.tq][k] ? d->qt[c.tq][k] : 1;
        }
        c.pred = 0;
    }
    // Each scan starts with fresh entropy state: no pending end-of-band run, a full restart
    // interval and an empty bit buffer.
    d->eobrun = 0;
    d->mcus_left_in_interval = d->restart_interval;
    d->next_rst = 0;
    d->br.reset();
    return true;
}

bool parse_tables_then_scan(QvjpegState* h, int first) {
    Decoder* d = h->dec.get();
    const int m = table_phase(h, first);
    // Any other marker gives false, and so does the -1 of damaged data.
    if (m != kSOS) return false;
    return parse_scan(d);
}

bool parse_headers(QvjpegState* h) {
    Decoder* d = h->dec.get();
    if (read_marker(d->src) != kSOI) return false;
    const int m = table_phase(h);
    // The -1 of table_phase lies below kSOF0 and is refused by the same test.
    if (m < kSOF0 || m > kSOF3) return false;
    if (!parse_frame(h, m)) return false;
    if (!parse_tables_then_scan(h)) return false;
    // Restart intervals of lossless frames are outside this decoder: refused rather than misread.
    if (d->lossless && d->restart_interval) return false;
    // parse_scan has just consumed the scan header, so this is the first entropy-coded byte, the
    // place rewind returns to.
    d->first_scan_data = d->src.tell();
    d->scan_open = true;
    return true;
}

}  // namespace qvjpeg
