// Decoding speed of the MPEG-4 decoder core on one thread against libavcodec's MPEG-4 decoder
// on one thread in the same process, on the same streams: a clean synthetic one (ffmpeg's
// moving test pattern) and a camera-like one (the same scene with sensor noise that changes
// every picture, a key picture every 30), each at VGA and 1080p, all made by ffmpeg's MPEG-4
// encoder. Ours is fed as the playback engine feeds it: the stream's bytes go through a
// 1228800-byte work buffer into a 2457600-byte frame splitter, the first frame (the headers)
// is not decoded. libavcodec gets the same stream cut into its pictures beforehand (as a
// player's demuxer hands them over; the cutting is not timed). Both sides decode the stream
// looped, a fresh decoder each round, and take each picture without converting it. A round
// times one side and then the other, on this thread's processor time, the side that goes
// first alternating; the ratio is the median of the rounds' ratios (libavcodec's time over
// ours, so above 1 is faster than libavcodec). Before any timing every picture of the first
// pass is checked against libavcodec's with the decoder tests' PSNR gates, and the hash of our
// output is checked against the one pinned for that stream (a change of the decoder's output
// fails the benchmark; a stream that differs from the pinned one, made by another ffmpeg,
// only prints its hash).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/bench_support.h"
#include "nvr/lib/framedecoder/core/frame_splitter.h"
#include "nvr/lib/framedecoder/core/video_dec.h"
#include "nvr/lib/framedecoder/core/video_out.h"

using namespace framedecoder;

namespace {

constexpr size_t kWorkBytes = 1228800;
constexpr size_t kSplitterBytes = 2457600;

using Bytes = std::vector<uint8_t>;

// One stream: its size, the ffmpeg filters that make it camera-like (none for the clean
// one), its pictures, the key picture interval, and how often a round decodes it.
struct Kind {
    const char* name;
    int w, h;
    const char* filters;
    int frames, gop, loops;
};
// sensor noise of strength 6 changing every picture: VGA about 18 KB a picture, 1080p about
// 98 KB (3.5 and 20 Mbit/s at 25 pictures a second), where the clean pictures take 13 and 69 KB.
constexpr const char* kCameraNoise = "noise=alls=6:allf=t";
const Kind kKinds[] = {
    {"vga-clean", 640, 480, nullptr, 100, 25, 12},
    {"vga-camera", 640, 480, kCameraNoise, 90, 30, 10},
    {"1080p-clean", 1920, 1080, nullptr, 100, 25, 2},
    {"1080p-camera", 1920, 1080, kCameraNoise, 90, 30, 2},
};

// Our output of each stream (the first pass, every picture's planes), pinned with the stream
// it was decoded from: Debian 12's ffmpeg 5.1 makes these streams.
struct Pinned {
    const char* name;
    uint64_t stream, output;
};
constexpr Pinned kPinned[] = {
    {"vga-clean", 0x2d267113693baab4, 0x3835adb1a5b8cdb6},
    {"vga-camera", 0x36bd0aae1cc64e39, 0x555acaa1ee08371f},
    {"1080p-clean", 0x3f411aaca5312d2a, 0xf13612cc84c886b3},
    {"1080p-camera", 0x153e66f3568941e0, 0xf70e647caa58514d},
};

uint64_t Fnv(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// A picture for libavcodec, with the zero padding it reads past the end.
struct Packet {
    Bytes bytes;
    int size = 0;
};

struct Stream {
    Bytes bytes;
    std::vector<Packet> packets;  // the pictures, cut by libavcodec's parser
    std::vector<int> types;      // 0 I, 1 P, in stream order
    std::string error;
};

// Keeps every picture as tight planar 4:2:0 and hashes them.
class Capture : public PlanarVideoOut {
  public:
    std::vector<Bytes> pictures;
    uint64_t hash = 1469598103934665603ull;
    uint64_t count = 0;
    bool Deliver() override {
        if (PictureCount() == seen_) return true;
        seen_ = PictureCount();
        ++count;
        const VideoFormat& f = OutputFormat();
        const uint8_t* base = Buffer();
        const int w = f.width, h = f.height, s = int(f.stride);
        const int ph = int(f.size / uint32_t(s) * 2 / 3);
        Bytes picture;
        auto take = [&](const uint8_t* p, int rows, int cols, int stride) {
            for (int y = 0; y < rows; ++y) {
                const uint8_t* row = p + size_t(y) * size_t(stride);
                hash = Fnv(row, size_t(cols), hash);
                picture.insert(picture.end(), row, row + cols);
            }
        };
        take(base, h, w, s);
        const uint8_t* cb = base + size_t(s) * size_t(ph);
        const uint8_t* cr = cb + size_t(s / 2) * size_t(ph / 2);
        take(cb, h / 2, w / 2, s / 2);
        take(cr, h / 2, w / 2, s / 2);
        pictures.push_back(std::move(picture));
        return true;
    }

  private:
    uint64_t seen_ = 0;
};

// Takes each picture without converting it, as libavcodec's side takes its frames.
class CountingOut : public VideoOut {
  public:
    CountingOut() {
        VideoFormat none;
        none.SetCode(0);
        SetOutputFormat(none);
        SetBuffer(&byte_, 1);
    }
    uint64_t count = 0;
    bool Deliver() override {
        count = PictureCount();
        return true;
    }

  private:
    uint8_t byte_ = 0;
};

// Decodes `bytes` `loops` times over as the playback engine does (work buffer, splitter,
// first frame skipped); the pictures decoded, 0 when a picture failed.
template <typename Out>
uint64_t DecodeAsTheEngine(const Bytes& bytes, int loops, Out& out) {
    FrameSplitter splitter(kSplitterBytes);
    VideoDecProxy dec;
    dec.SetInput(&splitter);
    dec.SetOutput(&out);
    Bytes work(kWorkBytes);
    const size_t total = bytes.size() * size_t(loops);
    // The looped stream's bytes from `at` on, as many as fit.
    auto feed = [&](size_t at, uint8_t* dst, size_t n) {
        for (size_t done = 0; done < n;) {
            const size_t off = (at + done) % bytes.size();
            const size_t k = std::min(n - done, bytes.size() - off);
            std::memcpy(dst + done, bytes.data() + off, k);
            done += k;
        }
    };
    size_t held = std::min(kWorkBytes, total);
    feed(0, work.data(), held);
    size_t fed = held;
    if (!dec.InitFromMemory(work.data(), held, nullptr)) return 0;
    bool first = true;
    static const uint8_t kEnd[4] = {0, 0, 1, 0xB1};
    bool ended = false;
    for (;;) {
        const int32_t took = splitter.Append(work.data(), int32_t(held));
        if (took < 0) break;
        std::memmove(work.data(), work.data() + took, held - size_t(took));
        held -= size_t(took);
        while (splitter.NextFrame() > 0) {
            if (first) {
                first = false;
                continue;
            }
            if (dec.DecodeFrame() <= 0) return 0;
        }
        if (fed == total && held == 0) {
            if (ended) break;
            ended = true;
            std::memcpy(work.data(), kEnd, 4);  // completes the last picture
            held = 4;
            continue;
        }
        const size_t n = std::min(kWorkBytes - held, total - fed);
        feed(fed, work.data() + held, n);
        held += n;
        fed += n;
    }
    dec.ReleaseDecoder();
    return out.count;
}

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// libavcodec's decoder on one thread: the packets `loops` times over, each frame handed to
// `take` (may be empty); the frames decoded, 0 on a failure.
template <typename Take>
uint64_t DecodeWithLibavcodec(const std::vector<Packet>& packets, int loops, Take take) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    if (codec == nullptr) return 0;
    std::unique_ptr<AVCodecContext, CodecContextFree> ctx(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    if (!ctx || !frame || !pkt) return 0;
    ctx->thread_count = 1;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return 0;
    uint64_t count = 0;
    auto drain = [&]() {
        for (;;) {
            const int r = avcodec_receive_frame(ctx.get(), frame.get());
            if (r != 0) return r == AVERROR(EAGAIN) || r == AVERROR_EOF;
            ++count;
            take(*frame);
            av_frame_unref(frame.get());
        }
    };
    for (int l = 0; l < loops; ++l)
        for (const Packet& p : packets) {
            pkt->data = const_cast<uint8_t*>(p.bytes.data());
            pkt->size = p.size;
            if (avcodec_send_packet(ctx.get(), pkt.get()) < 0 || !drain()) return 0;
        }
    if (avcodec_send_packet(ctx.get(), nullptr) < 0 || !drain()) return 0;
    return count;
}

bool Run(const std::string& cmd) {
    return std::system((cmd + " </dev/null >/dev/null 2>&1").c_str()) == 0;
}

// Cuts a stream into its pictures with libavcodec's MPEG-4 parser (the headers go with the
// first picture).
std::vector<Packet> CutPictures(const Bytes& bytes) {
    std::vector<Packet> packets;
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG4);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    std::unique_ptr<AVCodecContext, CodecContextFree> ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (parser == nullptr || !ctx) {
        if (parser) av_parser_close(parser);
        return packets;
    }
    size_t at = 0;
    for (;;) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const bool flushing = at == bytes.size();
        const int used = av_parser_parse2(parser, ctx.get(), &out, &outSize, flushing ? nullptr : bytes.data() + at,
                                          flushing ? 0 : int(bytes.size() - at), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        at += size_t(std::max(used, 0));
        if (outSize > 0) {
            Packet p{Bytes(out, out + outSize), outSize};
            p.bytes.resize(size_t(outSize) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            packets.push_back(std::move(p));
        }
        if (flushing) break;
    }
    av_parser_close(parser);
    return packets;
}

// Makes (once) a kind's stream and its pictures; `error` says what went wrong.
Stream& GetStream(const Kind& k) {
    static std::map<std::string, Stream> cache;
    auto [it, fresh] = cache.try_emplace(k.name);
    Stream& s = it->second;
    if (!fresh) return s;
    const std::string size = std::to_string(k.w) + "x" + std::to_string(k.h);
    const auto path = std::filesystem::path(nvrbench::bench_dir()) /
                      ("nvr-bench-" + std::string(k.name) + "-" + std::to_string(getpid()) + ".m4v");
    const std::string filters = k.filters ? std::string(" -vf ") + k.filters : std::string();
    if (!Run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size + ":rate=25" + filters +
             " -frames:v " + std::to_string(k.frames) + " -threads 1 -c:v mpeg4 -bf 0 -g " + std::to_string(k.gop) +
             " -q:v 4 -f m4v " + path.string())) {
        s.error = "ffmpeg is missing or failed: cannot make the stream";
        return s;
    }
    s.bytes = nvrbench::read_file(path.string());
    std::filesystem::remove(path);
    for (size_t i = 0; i + 4 < s.bytes.size(); ++i)
        if (s.bytes[i] == 0 && s.bytes[i + 1] == 0 && s.bytes[i + 2] == 1 && s.bytes[i + 3] == 0xB6)
            s.types.push_back(s.bytes[i + 4] >> 6);
    s.packets = CutPictures(s.bytes);
    if (s.types.size() != size_t(k.frames) || s.packets.size() != size_t(k.frames))
        s.error = "the stream has " + std::to_string(s.types.size()) + " pictures, cut into " +
                  std::to_string(s.packets.size()) + " packets";
    return s;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Every picture against libavcodec's: I pictures at 45 dB or more, P pictures at 38 dB or
// more; then our output's hash against the pinned one. Empty when all is well.
std::string CheckOutput(const Kind& k, const Stream& s, uint64_t& hash, bool& pinned) {
    Capture out;
    if (DecodeAsTheEngine(s.bytes, 1, out) != uint64_t(k.frames)) return "not every picture was decoded";
    hash = out.hash;
    const size_t n = size_t(k.w) * size_t(k.h) * 3 / 2;
    std::vector<Bytes> reference;
    const uint64_t theirs = DecodeWithLibavcodec(s.packets, 1, [&](const AVFrame& f) {
        Bytes p;
        p.reserve(n);
        for (int c = 0; c < 3; ++c) {
            const int cols = c ? k.w / 2 : k.w, rows = c ? k.h / 2 : k.h;
            for (int y = 0; y < rows; ++y) {
                const uint8_t* row = f.data[c] + ptrdiff_t(y) * f.linesize[c];
                p.insert(p.end(), row, row + cols);
            }
        }
        reference.push_back(std::move(p));
    });
    if (theirs != uint64_t(k.frames)) return "libavcodec decoded " + std::to_string(theirs) + " pictures";
    for (int i = 0; i < k.frames; ++i) {
        const double p = Psnr(out.pictures[size_t(i)].data(), reference[size_t(i)].data(), n);
        if (p < (s.types[size_t(i)] == 0 ? 45.0 : 38.0))
            return "picture " + std::to_string(i) + " at " + std::to_string(p) + " dB";
    }
    const uint64_t streamHash = Fnv(s.bytes.data(), s.bytes.size());
    pinned = false;
    for (const Pinned& p : kPinned)
        if (std::string(p.name) == k.name && p.stream == streamHash) {
            pinned = true;
            if (p.output != hash) {
                char text[96];
                std::snprintf(text, sizeof text, "output %016llx, pinned %016llx", (unsigned long long)hash,
                              (unsigned long long)p.output);
                return text;
            }
        }
    if (!pinned)
        std::printf("%s: stream %016llx is not the pinned one; our output %016llx\n", k.name,
                    (unsigned long long)streamHash, (unsigned long long)hash);
    return "";
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::map<std::string, double> g_ratios;
bool g_failed = false;

void BM_Decode(benchmark::State& state) {
    const Kind& k = kKinds[state.range(0)];
    Stream& s = GetStream(k);
    if (!s.error.empty()) {
        g_failed = true;
        state.SkipWithError(s.error.c_str());
        return;
    }
    uint64_t hash = 0;
    bool pinned = false;
    const std::string bad = CheckOutput(k, s, hash, pinned);
    if (!bad.empty()) {
        g_failed = true;
        state.SkipWithError((std::string(k.name) + ": " + bad).c_str());
        return;
    }
    const uint64_t pictures = uint64_t(k.frames) * uint64_t(k.loops);
    std::vector<double> ratios;
    double ours = 0, theirs = 0;
    int round = 0;
    for (auto _ : state) {
        double t[2] = {};
        uint64_t got[2] = {};
        for (int turn = 0; turn < 2; ++turn) {
            const int side = (turn + round) % 2;  // 0 ours, 1 libavcodec
            const double t0 = ThreadSeconds();
            if (side == 0) {
                CountingOut out;
                got[0] = DecodeAsTheEngine(s.bytes, k.loops, out);
            } else {
                got[1] = DecodeWithLibavcodec(s.packets, k.loops, [](const AVFrame&) {});
            }
            t[side] = ThreadSeconds() - t0;
        }
        ++round;
        state.SetIterationTime(t[0]);
        if (got[0] != pictures || got[1] != pictures) {
            g_failed = true;
            state.SkipWithError(("a decode failed: ours " + std::to_string(got[0]) + " pictures, libavcodec " +
                                 std::to_string(got[1]) + " of " + std::to_string(pictures))
                                    .c_str());
            return;
        }
        ours += t[0];
        theirs += t[1];
        ratios.push_back(t[1] / t[0]);
    }
    std::sort(ratios.begin(), ratios.end());
    const double ratio = nvrbench::median(ratios);
    const double all = double(pictures) * double(state.iterations());
    state.counters["fps"] = all / ours;
    state.counters["lavc_fps"] = all / theirs;
    state.counters["vs_lavc"] = ratio;
    state.counters["lo"] = ratios.front();
    state.counters["hi"] = ratios.back();
    state.counters["load"] = nvrbench::load_average();
    char h[40];
    std::snprintf(h, sizeof h, "output %016llx%s", static_cast<unsigned long long>(hash), pinned ? " (pinned)" : "");
    state.SetLabel(h);
    g_ratios[k.name] = ratio;
}

BENCHMARK(BM_Decode)
    ->DenseRange(0, int(std::size(kKinds)) - 1)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// `bench_mpeg4_decoder ours|libavcodec <stream> [loops]` decodes one stream with one side
// alone (no checks), for a profile.
int OneSide(const std::string& side, const std::string& name, int loops) {
    for (const Kind& k : kKinds) {
        if (name != k.name) continue;
        const Stream& s = GetStream(k);
        if (!s.error.empty()) {
            std::fprintf(stderr, "%s\n", s.error.c_str());
            return 1;
        }
        CountingOut out;
        const double t0 = ThreadSeconds();
        const uint64_t n = side == "ours" ? DecodeAsTheEngine(s.bytes, loops, out)
                                          : DecodeWithLibavcodec(s.packets, loops, [](const AVFrame&) {});
        const double t = ThreadSeconds() - t0;
        std::printf("%s %s: %llu pictures in %.3f s, %.1f a second\n", side.c_str(), k.name,
                    static_cast<unsigned long long>(n), t, double(n) / t);
        return n == uint64_t(k.frames) * uint64_t(loops) ? 0 : 1;
    }
    std::fprintf(stderr, "no stream %s\n", name.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && (std::string(argv[1]) == "ours" || std::string(argv[1]) == "libavcodec"))
        return OneSide(argv[1], argv[2], argc >= 4 ? std::max(1, std::atoi(argv[3])) : 10);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double worst = 0;
    for (const auto& [name, r] : g_ratios) worst = (worst == 0 || r < worst) ? r : worst;
    std::printf("mpeg4 decode / libavcodec, one thread each in one process (median of rounds, goal >= 0.7):");
    for (const Kind& k : kKinds)
        if (g_ratios.count(k.name)) std::printf(" %s %.2f", k.name, g_ratios[k.name]);
    std::printf(", worst %.2f\n", worst);
    return g_failed ? 1 : 0;
}
