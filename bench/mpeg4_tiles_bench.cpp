// Sixteen live MPEG-4 tiles beside libavcodec decoding the same pictures on as many threads.
// Ours: each tile (320 x 240) has a camera of its own, fed the simulator's 640 x 480 camera view
// clip (movie box, then one fragment a second, 10 pictures a second, sensor noise changing every
// picture) by a thread of its own at its own phase, as the camera session hands it over: into the
// tile's image buffer, then the live road's ImageCallback, which takes it to the tile's MPEG-4
// side (the shared live decoder of libFrameDecoder.so, the tile's decode thread), while one UI
// thread draws every picture a repaint asks for into the tile's place on an offscreen 4 x 4
// picture. After the feeding ends the tiles drain.
// The baseline: sixteen threads, each with libavcodec's MPEG-4 decoder on one thread of its own,
// decoding the same pictures at the same moments (each tile's phase, 10 a second), drawn by
// nothing.
// Both sides are paced as a camera paces them, so both keep up on a machine with room: what tells
// is the processor time a picture costs, all threads of the process over the round (ours:
// decoding, conversion, the copies and the draw; libavcodec's: its decode). Alternating rounds;
// printed per round and as medians: the pictures drawn and decoded per second, the processor time
// a picture took on each side, and the pictures drawn against those the module decoded for the
// tiles (1.00: none lost; goal >= 0.95). The last line: libavcodec's processor time a picture over
// ours.
#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include "bench/bench_support.h"
#include "bench/tile_wall.h"
#include "nvr/lib/framedecoder/mp4_boxes.h"
#include "nvr/viewer/camera/ib_image_buffer.h"
#include "nvr/viewer/video/decode/nvr_mpeg4_binding.h"
#include "nvr/viewer/video/stream/nvr_mpeg4_live.h"
#include "sim/media.h"

namespace {

constexpr int kTiles = nvrbench::kWallTiles;
constexpr int kGroups = 8;  // seconds fed per tile
constexpr int kRounds = 3;
constexpr int kPhaseMs = 37;  // tile i starts i x this late

using Clock = std::chrono::steady_clock;

// A camera of its own, through the live road: the image buffer, ImageCallback, the MPEG-4 side.
class Tile : public nvrbench::WallTile {
  public:
    Tile(int index, nvrbench::RepaintQueue& ui)
        : WallTile(index, ui), road_(*this, frames_), live_(*this, frames_, binding_) {
        binding_.SetKey(u"bench-camera-server", index + 1);
        settings_.auto_adjustment = 0;  // the tiles' draw path is measured, not the load control
    }
    ~Tile() override { live_.Stop(); }

    // The road's MPEG-4 data goes to the tile's MPEG-4 side, as a video tile's does.
    void LiveRoadMpeg4Data(const uint8_t* data, size_t length, bool feed) override {
        live_.OnData(data, length, feed, settings_);
    }
    void LiveRoadStopLiveDecode() override { live_.Stop(); }

    // The camera's stream at the clip's own rate, from a phase of the tile's own; answers the
    // pictures fed.
    uint64_t Feed(const camsim::Mpeg4Clip& clip, Clock::time_point start) {
        const auto phase = start + std::chrono::milliseconds(kPhaseMs * index());
        uint64_t pictures = 0;
        for (int g = 0; g < kGroups; ++g) {
            std::this_thread::sleep_until(phase + std::chrono::seconds(g));
            const camsim::Bytes b = g == 0 ? clip.movie(0) : clip.fragment(uint64_t(g));
            if (!Deliver(b)) continue;
            road_.ImageCallback(&buffer_, 1, 1);
            pictures += clip.groupSamples(uint64_t(g));
        }
        return pictures;
    }
    void Draw(Dc& dc) {
        const SaRect at = place();
        binding_.Draw(dc, at.left, at.top, at.Width(), at.Height(), nullptr, 0);
    }
    // Pictures the module decoded for the tile and the tile fetched.
    uint64_t decoded() const { return binding_.fetched_pictures(); }

  private:
    // The data as the session stores it: the latest image of the tile's image buffer.
    bool Deliver(const camsim::Bytes& b) {
        int32_t slot = -1;
        uint8_t* data = nullptr;
        if (!buffer_.IB_GetAddImageBuffer(slot, data)) return false;
        if (buffer_.IB_GetSlotCapacity(slot) < b.size()) {
            const bool grown = buffer_.IB_GrowImageSlot(slot, b.size(), false);
            buffer_.IB_UnlockImage(slot);
            if (!grown || !buffer_.IB_GetAddImageBuffer(slot, data)) return false;
        }
        std::memcpy(data, b.data(), b.size());
        buffer_.IB_CommitImage(slot, b.size());
        return true;
    }

    nvr_Mpeg4Settings settings_;
    nvr_Mpeg4Binding binding_;
    nvr_LiveRoad road_;
    nvr_Mpeg4LiveDecoder live_;
    IB_ImageBuffer buffer_;
};

struct Round {
    double per_second = 0;      // pictures drawn (ours) or decoded (libavcodec)
    double cpu_us = 0;          // processor time a picture, all threads
    double module_decoded = 0;  // ours: pictures the module decoded for the tiles, a second
    double fed = 0;             // ours: pictures fed, a second
};

Round RunTiles(const camsim::Mpeg4Clip& clip) {
    nvrbench::TileWall<Tile> wall;
    std::atomic<uint64_t> fed{0};
    std::atomic<int> feeding{kTiles};
    const double cpu = nvrbench::process_cpu_seconds();
    const auto start = Clock::now();
    wall.StartFeeders([&](Tile& tile) {
        fed += tile.Feed(clip, start);
        --feeding;
    });
    uint64_t drawn = 0;
    auto idle_since = Clock::now();
    // Until the feeding has ended and no repaint came for two seconds (the decoders drained).
    while (feeding.load() > 0 || Clock::now() - idle_since < std::chrono::seconds(2)) {
        const std::vector<int> now = wall.Repaints();
        if (!now.empty()) idle_since = Clock::now();
        drawn += wall.Draw(now);
    }
    const double cpu_seconds = nvrbench::process_cpu_seconds() - cpu;
    const double seconds = std::chrono::duration<double>(idle_since - start).count();
    wall.JoinFeeders();
    uint64_t decoded = 0;
    for (const auto& tile : wall.tiles()) decoded += tile->decoded();
    return Round{double(drawn) / seconds, drawn ? cpu_seconds * 1e6 / double(drawn) : 0,
                 double(decoded) / seconds, double(fed.load()) / seconds};
}

// libavcodec's MPEG-4 decoder on one thread, with the stream's configuration (the movie box's
// decoder-specific information) as its extra data.
struct Decoder {
    AVCodecContext* context = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> padded;  // a picture with the zero padding libavcodec reads past its end

    explicit Decoder(const camsim::Bytes& config) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
        context = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!context || !packet || !frame) return;
        context->thread_count = 1;
        context->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata) {
            std::memcpy(context->extradata, config.data(), config.size());
            context->extradata_size = int(config.size());
        }
        if (avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
    }
    ~Decoder() {
        avcodec_free_context(&context);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Pictures it gave for this one.
    int Decode(const camsim::Bytes& picture) {
        if (!context) return 0;
        padded.assign(picture.begin(), picture.end());
        padded.resize(picture.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = int(picture.size());
        if (avcodec_send_packet(context, packet) < 0) return 0;
        int got = 0;
        while (avcodec_receive_frame(context, frame) == 0) ++got;
        return got;
    }
};

// The decoder-specific information (the stream's headers) of the clip's movie box.
camsim::Bytes DecoderConfig(const camsim::Mpeg4Clip& clip) {
    const camsim::Bytes movie = clip.movie(0);
    for (size_t at = 4; at + 4 <= movie.size(); ++at) {
        if (std::memcmp(&movie[at], "esds", 4) != 0) continue;
        framedecoder::playback::BoxHeader esds;
        const uint8_t* info = nullptr;
        size_t length = 0;
        if (framedecoder::playback::ReadBoxHeader(&movie[at - 4], movie.size() - (at - 4), esds) &&
            framedecoder::playback::FindDecoderSpecificInfo(esds.data, esds.dataSize, info, length))
            return camsim::Bytes(info, info + length);
    }
    return {};
}

Round RunLibavcodec(const camsim::Mpeg4Clip& clip, const camsim::Bytes& config) {
    std::atomic<uint64_t> decoded{0};
    std::vector<std::thread> threads;
    const double cpu = nvrbench::process_cpu_seconds();
    const auto start = Clock::now();
    for (int t = 0; t < kTiles; ++t)
        threads.emplace_back([&, t] {
            Decoder decoder(config);
            const auto phase = start + std::chrono::milliseconds(kPhaseMs * t);
            const auto step = std::chrono::milliseconds(1000 * clip.sampleDuration() / clip.timescale());
            uint64_t got = 0;
            for (int g = 0; g < kGroups; ++g) {
                const std::vector<camsim::Bytes>& pictures = clip.groupPictures(uint64_t(g));
                for (size_t k = 0; k < pictures.size(); ++k) {
                    std::this_thread::sleep_until(phase + std::chrono::seconds(g) + step * int(k));
                    got += uint64_t(decoder.Decode(pictures[k]));
                }
            }
            decoded += got;
        });
    for (auto& t : threads) t.join();
    const double cpu_seconds = nvrbench::process_cpu_seconds() - cpu;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t n = decoded.load();
    return Round{double(n) / seconds, n ? cpu_seconds * 1e6 / double(n) : 0, 0, 0};
}

}  // namespace

int main(int argc, char** argv) {
    nvrbench::use_offscreen_platform();
    QGuiApplication app(argc, argv);
    std::string error;
    const auto clip = camsim::Mpeg4Clip::make(640, 480, 10, 3, error, true);
    if (!clip) {
        std::fprintf(stderr, "no clip: %s\n", error.c_str());
        return 1;
    }
    {
        nvr_Mpeg4Binding probe;
        if (!probe.IsLoaded()) {
            std::fprintf(stderr, "FrameDecoder.dll: %s\n", probe.LoadError().c_str());
            return 1;
        }
    }
    const camsim::Bytes config = DecoderConfig(*clip);
    {
        Decoder check(config);
        int pictures = 0;
        for (const camsim::Bytes& p : clip->groupPictures(0)) pictures += check.Decode(p);
        if (config.empty() || pictures != int(clip->groupSamples(0))) {
            std::fprintf(stderr, "libavcodec does not decode the clip (%d of %zu pictures)\n", pictures,
                         clip->groupSamples(0));
            return 1;
        }
    }
    std::vector<double> drawn, decoded, ours_us, theirs_us, shares, ratios;
    for (int round = 0; round < kRounds; ++round) {
        Round ours, theirs;
        if (round % 2 == 0) {
            ours = RunTiles(*clip);
            theirs = RunLibavcodec(*clip, config);
        } else {
            theirs = RunLibavcodec(*clip, config);
            ours = RunTiles(*clip);
        }
        drawn.push_back(ours.per_second);
        decoded.push_back(theirs.per_second);
        ours_us.push_back(ours.cpu_us);
        theirs_us.push_back(theirs.cpu_us);
        shares.push_back(ours.module_decoded > 0 ? ours.per_second / ours.module_decoded : 0);
        ratios.push_back(ours.cpu_us > 0 ? theirs.cpu_us / ours.cpu_us : 0);
        std::printf("round %d: drawn %6.1f/s (fed %6.1f/s, %.3f of the module's pictures), %5.0f us a picture; "
                    "libavcodec %6.1f/s, %5.0f us a picture: %.2fx  (load %.1f)\n",
                    round + 1, ours.per_second, ours.fed, shares.back(), ours.cpu_us, theirs.per_second,
                    theirs.cpu_us, ratios.back(), nvrbench::load_average());
    }
    std::printf("16 MPEG-4 tiles 320x240 from the 640x480 camera view at 10 pictures/s, medians of %d rounds:\n"
                "  drawn %.1f/s, %.3f of the pictures the module decoded for them (goal >= 0.95); libavcodec on 16 "
                "threads %.1f/s\n",
                kRounds, nvrbench::median(drawn), nvrbench::median(shares), nvrbench::median(decoded));
    std::printf("processor time a picture, libavcodec decoding alone %.0f us / the tiles decoding and drawing "
                "%.0f us: %.2fx\n",
                nvrbench::median(theirs_us), nvrbench::median(ours_us), nvrbench::median(ratios));
    return 0;
}
