// The clip export's writer (see clip_export_writer.h).
#include "nvr/viewer/events/export/clip_export_writer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "nvr/lib/recording/container/hnv_container.h"
#include "nvr/lib/recording/container/hnv_error.h"
#include "nvr/lib/recording/container/hnv_mpeg4.h"
#include "nvr/lib/support/log.h"
#include "nvr/soundport/control/soundport_members.h"
#include "nvr/viewer/foundation/toolkit/frame_type.h"
#include "nvr/viewer/video/audio_window/csound_portctrl1.h"

namespace {

// Writes received video frames into a movie with captions and a sound track, and steers the export
// through messages posted to its host. Start connects and asks for the video; OnFrame opens the
// movie at the first frame, adds samples and posts a finish when the stream ends. OnMessage then
// closes the movie, lets the sound control fill its track, and reports the result. OnFrame and
// CloseMovie hold lock_ throughout, so the movie cannot be closed while a frame is being added.
std::string ClipUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // A high surrogate followed by a low one makes one character: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = 0x1F600. The ++i below takes the second unit with it.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Widens char by char, which is right for ASCII only; the callers pass hex digits, a decimal
// number and a time range text.
std::u16string ClipUtf16Ascii(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

std::u16string ClipUtf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = uint8_t(s[i]);
        uint32_t c = b;
        size_t n = 1;
        // The lead byte gives the length and its own payload bits. E2 82 AC starts as 0x02 with n
        // = 3, and the loop below makes it 0x82, then 0x20AC. That loop also stops at the end of
        // the string if the last character is incomplete.
        if (b >= 0xF0) c = b & 0x07, n = 4;
        else if (b >= 0xE0) c = b & 0x0F, n = 3;
        else if (b >= 0xC0) c = b & 0x1F, n = 2;
        for (size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (uint8_t(s[i + k]) & 0x3F);
        i += n;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10)), out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

// The byte length of `s` cut to at most `limit` bytes without splitting a character.
size_t ClipUtf8Cut(const std::string& s, size_t limit) {
    if (s.size() <= limit) return s.size();
    // s[n] is the first byte to be cut off. While it is a continuation byte, the cut would fall
    // inside a character: for the bytes 61 E2 82 AC and a limit of 3, n goes from 3 to 1 and just
    // the first letter stays.
    size_t n = limit;
    while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

// The decoder configuration of an MPEG-4 track that got no frame: a visual
// object sequence start (simple profile, level 1) and nothing else.
constexpr uint8_t kEmptyMpeg4Config[] = {0x00, 0x00, 0x01, 0xB0, 0x01};

// The length of an MPEG-4 frame's configuration: the bytes before its first GOV or VOP start
// code (the whole frame when it has neither).
size_t ClipConfigLength(const uint8_t* data, size_t size) {
    // Written as i + 4 <= size because size - 4 would wrap for a frame shorter than four bytes;
    // such a frame counts as configuration as a whole.
    for (size_t i = 0; i + 4 <= size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] == 0xB3 || data[i + 3] == 0xB6))
            return i;
    return size;
}

int64_t ClipMs(const VSP_TimeStamp& t) {
    return t.seconds * 1000 + int64_t(t.milliseconds);
}

}  // namespace

void ClipExportHost::Log(const std::string& line) {
    log_warn("%s", line.c_str());
}

ClipExportWriter::ClipExportWriter(ClipExportHost& host, const CaptionFormatter& formatter, CSoundPortctrl1* sound)
    : host_(host), formatter_(formatter), sound_(sound) {}

// Destroy returns at once when nothing was streamed, so the movie is closed here as well. A
// repeated close finds index_ null and posts no notice.
ClipExportWriter::~ClipExportWriter() {
    Destroy();
    CloseMovie();
}

// Takes off one lower-case ".mov" before adding it, so "clip" and "clip.mov" both give "clip.mov".
std::string ClipExportWriter::MoviePathFor(const std::string& path) {
    std::string p = path;
    if (p.size() >= 4 && p.compare(p.size() - 4, 4, ".mov") == 0) p.resize(p.size() - 4);
    return p + ".mov";
}

// Room for 30 samples per second: 60 seconds give 1800. A reversed range gives 0, and from 16667
// seconds on the limit of 500000 applies.
uint32_t ClipExportWriter::ExpectedCountFor(int64_t start, int64_t end) {
    const int64_t n = (end - start) * 30;
    return uint32_t(std::clamp<int64_t>(n, 0, 500000));
}

// Whole seconds times 8000: 1800 expected frames give 60 * 8000 = 480000, and 63 seconds already
// reach the limit. The product is taken in 64 bits so that a large count cannot wrap before it is
// limited.
uint32_t ClipExportWriter::SoundCapacityFor(uint32_t expected_count) {
    return uint32_t(std::min<uint64_t>(uint64_t(expected_count / 30) * 8000, 500000));
}

// Takes milliseconds: 3723004 gives "01:02:03.004". The hours start again at 00 after 24.
std::string ClipExportWriter::PositionText(uint64_t p) {
    char text[64];
    std::snprintf(text, sizeof text, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%03" PRIu64, p / 3600000 % 24,
                  p / 60000 % 60, p / 1000 % 60, p % 1000);
    return text;
}

// Both ends are written in UTC, unlike the captions, which use local time. Start 0 and end 60 give
// "19700101_000000_19700101_000100".
std::string ClipExportWriter::TimeRangeText(int64_t start, int64_t end) {
    std::tm a{}, b{};
    const time_t ta = time_t(start), tb = time_t(end);
    gmtime_r(&ta, &a);
    gmtime_r(&tb, &b);
    char first[32], whole[64];
    std::snprintf(first, sizeof first, "%04d%02d%02d_%02d%02d%02d", a.tm_year + 1900, a.tm_mon + 1, a.tm_mday,
                  a.tm_hour, a.tm_min, a.tm_sec);
    std::snprintf(whole, sizeof whole, "%15.15s_%04d%02d%02d_%02d%02d%02d", first, b.tm_year + 1900, b.tm_mon + 1,
                  b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec);
    return whole;
}

// A plain, case-sensitive comparison with three spellings; no name is resolved.
bool ClipExportWriter::IsLoopbackHost(const std::u16string& host) {
    return host == u"localhost" || host == u"127.0.0.1" || host == u"localhost.localdomain";
}

std::string ClipExportWriter::CaptionText(const std::string& label, const CaptionFormatter& formatter,
                                          const VSP_TimeStamp& time) {
    std::tm local{};
    const time_t t = time_t(time.seconds);
    localtime_r(&t, &local);
    std::string separator = formatter.DecimalSeparator();
    if (separator.empty()) separator = ".";
    // The separator is cut to at most 4 bytes here and the whole text to 512 below, both at a
    // character boundary, so that the caption never ends in half a character.
    separator.resize(ClipUtf8Cut(separator, 4));
    char ms[8];
    std::snprintf(ms, sizeof ms, "%03u", unsigned(time.milliseconds));
    std::string text = label + ": " + formatter.LongDate(local) + " " + formatter.Time24(local) + separator + ms;
    text.resize(ClipUtf8Cut(text, 512));
    return text;
}

// Answers whether the video was started. The sound control is merely set up here; its extraction
// begins in OnMessage once the video has ended. Without a host or port it returns before Prepare
// has changed the writer's state.
bool ClipExportWriter::Start(const std::string& path, const ClipExportSource& source, int64_t start, int64_t end) {
    if (source.host.empty() || source.port.empty()) {
        host_.ShowPosition(display_text_, 0);
        return false;
    }
    Prepare(path, source, start, end);
    const bool connected = video_.vv_Connect(source.host, source.port, source.user, source.password);
    // Set before vv_StartVideo so that the first frame already finds its receiver.
    video_.vv_SetDataCallback(this, &ClipExportWriter::FrameCallback);
    // Set even when the connection failed, so that Destroy still stops and disconnects the video.
    streaming_ = true;
    char id[24];
    // Sixteen hex digits with leading zeros: camera 42 becomes "000000000000002a". The sound
    // control gets the same text further down.
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(source.camera_id));
    const bool started = connected && video_.vv_StartVideo(id, start, end, true);

    if (sound_ && sound_->IsValid()) {
        const bool local = IsLoopbackHost(source.host);
        // For a loopback host, the sound control is given the master's host and port instead of
        // the source's.
        const std::u16string& port = local ? source.master_port : source.port;
        sound_->SetHost(local ? source.master_host : source.host);
        int32_t port_number = 0;
        // Reads the leading digits and stops at the first other character; a text without leading
        // digits gives port 0.
        for (char16_t c : port) {
            if (c < u'0' || c > u'9') break;
            port_number = port_number * 10 + (c - u'0');
        }
        sound_->SetPort(port_number);
        sound_->SetUser(source.user);
        sound_->SetPasswd(source.password);
        sound_->SetPriority(100);
        sound_->SetProxyHost(u"");
        sound_->SetProxyPort(3128);
        sound_->SetCameraId(ClipUtf16Ascii(id));
        sound_->SetStreamId(ClipUtf16Ascii(std::to_string(source.stream_id)));
        sound_->SetTimeRange(ClipUtf16Ascii(TimeRangeText(start, end)));
    }
    host_.ShowPosition(DisplayText(), 0);
    return started;
}

// Fills in what OnFrame needs, so it has to run before the video is started. cancelled_ and
// video_ended_ are left alone, and OnFrame ignores frames once either is set.
void ClipExportWriter::Prepare(const std::string& path, const ClipExportSource& source, int64_t start,
                               int64_t end) {
    std::lock_guard lock(lock_);
    path_ = path;
    movie_path_ = MoviePathFor(path);
    caption_label_ = ClipUtf8(source.caption_label);
    default_name_ = source.default_name;
    display_text_ = path;
    expected_count_ = ExpectedCountFor(start, end);
    // A reversed range becomes 0, for which OnMessage shows a fraction of 0 instead of dividing.
    range_ms_ = std::max<int64_t>(end - start, 0) * 1000;
    offers_sound_ = source.offers_sound;
    streaming_ = true;
}

// The context is the writer that Start registered, so the writer must outlive the stream; the
// destructor stops the video through Destroy.
int ClipExportWriter::FrameCallback(void* context, const VSP_TimeStamp& time, uint32_t info, const uint8_t* data,
                                    uint32_t size) {
    return static_cast<ClipExportWriter*>(context)->OnFrame(time, info, data, size);
}

// Returns 0 in every case; what goes wrong reaches the host as a log line or a posted message.
// When `data` is null, `size` carries the kind of notice instead of a length.
int ClipExportWriter::OnFrame(const VSP_TimeStamp& time, uint32_t, const uint8_t* data, uint32_t size) {
    std::lock_guard lock(lock_);
    // CloseMovie sets index_ to null, so without this test a late frame would create the movie
    // again.
    if (cancelled_ || video_ended_) return 0;
    if (!data) {
        // Markers and set-up notices say nothing about the end of the transfer.
        if (size == VSP_FRAME_MARKER || size == VSP_FRAME_CONNECTION_SET_UP) return 0;
        video_ended_ = true;
        // An open movie means at least one frame came: finish with 1 goes on to the sound part.
        // Otherwise there is nothing to save, and the error is posted ahead of the close.
        if (index_) {
            host_.Post(kClipExportFinish, 1);
        } else {
            host_.Post(kClipExportNoData, kClipExportStringNoData);
            host_.Post(kClipExportClose, 0);
        }
        return 0;
    }
    // The movie is created at the first frame, so a range without video leaves no file behind. On
    // failure cancelled_ keeps the following frames from trying again and posting the error twice.
    if (!index_ && !OpenMovie()) {
        cancelled_ = true;
        host_.Post(kClipExportCannotCreate, kClipExportStringCannotCreate);
        host_.Post(kClipExportClose, 0);
        return 0;
    }
    // Seconds of -1 mark that no first frame has been seen. tzset is called because localtime_r,
    // which the captions use, need not read the time zone itself.
    if (first_.seconds == -1) {
        tzset();
        first_ = time;
    }
    // Milliseconds since the first frame, with signed differences: from 10 s 900 ms to 12 s 100 ms
    // is (100 - 900) + 2000 = 1200.
    const uint64_t position =
        uint64_t((int64_t(time.milliseconds) - int64_t(first_.milliseconds)) + (time.seconds - first_.seconds) * 1000);

    bool added = false;
    uint32_t err = 0;
    switch (nvr_GetFrameType(data, size, false)) {
    case NVR_FRAME_JPEG:
        // A movie holds one kind of video. A JPEG frame after MPEG-4 samples fixes the time and
        // reason of the cut; from then on no frame is added, though the stream runs on to its end.
        if (video_kind_ == 2 && stop_reason_ == 0) {
            host_.Log("Infomation adding sample: Some Video data type\n");
            stop_time_ = time;
            stop_reason_ = 2;
        } else if (stop_reason_ == 0) {
            if (hnv_add_sample_jpeg(index_, jpeg_track_, position, data, size, &err)) {
                video_kind_ = 1;
                added = true;
            } else {
                host_.Log(std::string("Error adding jpeg sample: ") + hnv_strerror_utf8(err) + "\n");
            }
        }
        break;
    case NVR_FRAME_MPEG4_SEQUENCE: {
        // The same cut the other way round: an MPEG-4 frame after JPEG samples.
        if (video_kind_ == 1) {
            if (stop_reason_ == 0) {
                host_.Log("Infomation adding sample: Some Video data type\n");
                stop_time_ = time;
                stop_reason_ = 2;
            }
            break;
        }
        // The configuration: the bytes before the first GOV or VOP; a frame
        // without either is its own configuration.
        const size_t header = ClipConfigLength(data, size);
        const bool found = header < size;
        // Counts from -1, so the first configuration gives 0 and is saved. The next gives 1 and is
        // either taken as a repeat, which sets the count back to 0, or ends the clip.
        ++configuration_;
        if (configuration_ == 0) {
            saved_header_.assign(data, data + header);
            has_saved_header_ = true;
        } else if (configuration_ == 1) {
            const int64_t gap = ClipMs(time) - ClipMs(latest_mpeg4_);
            // A repeat must have the same bytes, carry a picture behind them and follow the last
            // added MPEG-4 sample by at most 500 ms. With the last sample at 10.0 s, the same
            // configuration at 10.4 s goes on and at 10.6 s cuts the clip.
            if (found && has_saved_header_ && gap <= 500 && saved_header_.size() == header &&
                std::equal(saved_header_.begin(), saved_header_.end(), data)) {
                configuration_ = 0;
                saved_header_.assign(data, data + header);
            } else if (stop_reason_ == 0) {
                host_.Log("Infomation adding mpeg-4 sample: Used all of MPEG-4 trucks\n");
                stop_time_ = time;
                stop_reason_ = 1;
            }
        }
        // The frame may hold a picture behind its configuration, so it is added like a picture
        // frame, unless the clip was just cut.
        [[fallthrough]];
    }
    case NVR_FRAME_MPEG4_PICTURE: {
        if (video_kind_ == 1 || stop_reason_ != 0) break;
        // Without an earlier configuration the picture could not be decoded, so it is left out and
        // the export goes on.
        if (configuration_ < 0) {
            host_.Log("Infomation adding mpeg-4 sample: no configuration frame before this one\n");
            break;
        }
        const uint8_t* bytes = data;
        uint32_t length = size;
        // Declared outside the block that fills it, because `bytes` may point into it until the
        // sample has been added.
        std::vector<uint8_t> joined;
        // A length of 0 means the frame begins directly with a GOV or VOP, so a frame that brings
        // its own configuration does not get a second one.
        if (mpeg4_tracks_[0]->table.descriptions.empty() && !saved_header_.empty() &&
            ClipConfigLength(data, size) == 0) {
            // The configuration came in a frame of its own, which the track refused: it goes
            // before the first picture, so that the track is configured from it.
            joined.reserve(saved_header_.size() + size);
            joined.assign(saved_header_.begin(), saved_header_.end());
            joined.insert(joined.end(), data, data + size);
            bytes = joined.data();
            length = uint32_t(joined.size());
        }
        if (hnv_add_sample_mpeg4(index_, mpeg4_tracks_[0], position, bytes, length, &err)) {
            latest_mpeg4_ = time;
            video_kind_ = 2;
            added = true;
        } else {
            host_.Log(std::string("Error adding mpeg-4 sample: ") + hnv_strerror_utf8(err) + "\n");
        }
        break;
    }
    default:
        host_.Log("Error adding sample: Unknown data type\n");
        break;
    }
    // Captions, the end time and the progress follow accepted samples only, so a refused frame
    // leaves no caption without a picture.
    if (added) {
        AddCaption(time, position);
        last_ = time;
        position_ = position;
        PostPosition();
    }
    return 0;
}

// Called with lock_ held. The caption gets the position of its video sample; if it is refused,
// that is logged and the video sample stays.
void ClipExportWriter::AddCaption(const VSP_TimeStamp& time, uint64_t position) {
    const std::string text = CaptionText(caption_label_, formatter_, time);
    uint32_t err = 0;
    // The length is the UTF-8 byte count: the text description is picked
    // from whether any of these bytes has its high bit set.
    if (!hnv_add_sample_text(index_, text_track_, position, text.c_str(), uint32_t(text.size()), &err))
        host_.Log(std::string("Error adding text sample: ") + hnv_strerror_utf8(err) + "\n");
}

void ClipExportWriter::PostPosition() {
    // exchange returns the old value, so at most one position message is under way until OnMessage
    // clears the flag. Fast frames therefore do not flood the host, and the message handler reads
    // the newest position_ itself.
    if (!position_pending_.exchange(true)) host_.Post(kClipExportShowPosition, last_.seconds);
}

// Called from OnFrame with lock_ held. Answers false with index_ null again if the file or one of
// its four tracks cannot be made.
bool ClipExportWriter::OpenMovie() {
    uint32_t err = 0;
    index_ = hnvidx_create(movie_path_.c_str(), 0, &err);
    if (!index_) return false;
    const char16_t* name = default_name_.c_str();
    // Each track is asked for only if the one before it was made, so the test of the last one,
    // `sound`, covers them all.
    jpeg_track_ = hnvtrack_create(index_, HNV_VIDE, nullptr, expected_count_, 30, 1, name, &err);
    text_track_ = jpeg_track_ ? hnvtrack_create(index_, HNV_TEXT, nullptr, expected_count_, 30, 1, name, &err)
                              : nullptr;
    hnvtrack* mpeg4 = text_track_ ? hnvtrack_create(index_, HNV_VIDE, nullptr, expected_count_, 30, 1, name, &err)
                                  : nullptr;
    hnvtrack* sound = mpeg4 ? hnvtrack_create(index_, HNV_SOUN, nullptr, SoundCapacityFor(expected_count_), 0, 0,
                                              name, &err)
                            : nullptr;
    if (!sound) {
        (void)hnvidx_close(index_, 0, &err);
        index_ = nullptr;
        jpeg_track_ = text_track_ = nullptr;
        return false;
    }
    mpeg4_tracks_.assign(1, mpeg4);
    // A path here means that the sound track still has to be settled; StopSound takes it away.
    sound_path_ = movie_path_;
    if (hnv_index_flush(index_, 256, &err) != 0)
        host_.Log(std::string("Error writing the movie's index: ") + hnv_strerror_utf8(err) + "\n");
    video_kind_ = 0;
    stop_reason_ = 0;
    return true;
}

// May be called again: index_ is then null and stop_reason_ 0, so nothing is closed or posted
// twice. With `keep_sound_track` an empty sound track survives for the control to fill.
void ClipExportWriter::CloseMovie(bool keep_sound_track) {
    std::lock_guard lock(lock_);
    if (index_) {
        uint32_t err = 0;
        // Only the tracks that hold samples stay: an empty video track (the kind the clip did
        // not use) makes players and ffmpeg's stream mapping fail. The sound track waits for the
        // audio control while it is to fill it. A track that cannot be dropped gets an empty
        // description, without which common players refuse the whole movie.
        for (hnvtrack* t = index_->first; t;) {
            // Read before the track may be discarded, after which `t` must not be used.
            hnvtrack* next = t->next;
            const bool sound = t->media_type == HNV_SOUN;
            const bool jpeg = t == jpeg_track_;
            if (!hnvtrack_has_samples(t) && !(sound && keep_sound_track)) {
                // (The track members are cleared below, once the movie is closed.)
                if (hnvtrack_discard(index_, t, &err) == 0) {
                    t = next;
                    continue;
                }
                host_.Log(std::string("Error dropping an empty track: ") + hnv_strerror_utf8(err) + "\n");
            }
            // Reached by tracks with samples, by the kept sound track and by those that could not
            // be dropped; a track that already has a description keeps it.
            if (t->table.descriptions.empty()) {
                int r = 0;
                if (t->media_type == HNV_TEXT) r = hnvtrack_config(t, hnv_fourcc("text"), 0, -1, -1, &err);
                else if (sound) r = hnvtrack_config(t, hnv_fourcc("ulaw"), 0xFFFFFFFFu, -1, -1, &err);
                else if (jpeg) r = hnvtrack_config(t, hnv_fourcc("jpeg"), 0, 640, 480, &err);
                else r = hnvtrack_config_mpeg4(t, 640, 480, kEmptyMpeg4Config, sizeof kEmptyMpeg4Config, &err);
                if (r < 0) host_.Log(std::string("Error describing an empty track: ") + hnv_strerror_utf8(err) + "\n");
            }
            t = next;
        }
        if (hnvidx_close(index_, 0, &err) != 0)
            host_.Log(std::string("Error closing the movie: ") + hnv_strerror_utf8(err) + "\n");
        index_ = nullptr;
    }
    jpeg_track_ = text_track_ = nullptr;
    mpeg4_tracks_.clear();
    // Back to "no configuration seen", the state that the count in OnFrame starts from.
    configuration_ = -1;
    saved_header_.clear();
    has_saved_header_ = false;
    // The cut is told after the movie has been closed, and the reason is reset below so that a
    // later close does not tell it again.
    if (stop_reason_ == 1) host_.Post(kClipExportCutConfiguration, kClipExportStringCutConfiguration);
    if (stop_reason_ == 2) host_.Post(kClipExportCutMixed, kClipExportStringCutMixed);
    video_kind_ = 0;
    stop_reason_ = 0;
}

// Ends the sound part and answers whether the movie has sound. Swapping the path out under the
// lock lets one caller settle the track; a later call finds it empty and returns false. The movie
// must be closed by the writer first, since the file is opened again here.
bool ClipExportWriter::StopSound() {
    std::string path;
    {
        std::lock_guard lock(lock_);
        path.swap(sound_path_);
    }
    if (path.empty()) return false;
    // The control closes the movie before StopReceivingSound returns (and before it tells of a
    // session's end): the file is the writer's again.
    if (sound_ && sound_->IsValid()) (void)sound_->StopReceivingSound();
    std::string error;
    const bool with_sound = ClipExportKeepSoundTrackIfFilled(path, &error);
    if (!error.empty()) host_.Log("Error settling the sound track: " + error + "\n");
    return with_sound;
}

// The posted value is 1 when the source offers sound but the movie got none, which makes the final
// message say so. A source without sound is not remarked on.
void ClipExportWriter::Finish(bool with_sound) {
    bool offers = false;
    {
        std::lock_guard lock(lock_);
        offers = offers_sound_;
    }
    // Told after the notices the close of the movie posted (a cut), then the window closes.
    host_.Post(kClipExportFinished, offers && !with_sound ? 1 : 0);
}

std::u16string ClipExportFinishedText(const std::string& path, bool without_sound) {
    std::u16string text = u"The video file has been saved:\n" + ClipUtf16(path);
    if (without_sound)
        text += u"\n\nIt holds no sound: none was recorded for this time, or the sound could not be read.";
    return text;
}

// Opens the finished file again for reading and writing and drops its sound track if that has no
// samples. `error` may be null; otherwise it should be empty on entry, as a close error is stored
// only when no earlier one is there.
bool ClipExportKeepSoundTrackIfFilled(const std::string& path, std::string* error) {
    uint32_t err = 0;
    hnvidx* idx = hnvidx_open(path.c_str(), HNV_ACCESS_BOTH, &err);
    if (!idx) {
        if (error) *error = hnv_strerror_utf8(err);
        return false;
    }
    hnvtrack* sound = idx->first;
    while (sound && sound->media_type != HNV_SOUN) sound = sound->next;
    const bool filled = sound && hnvtrack_has_samples(sound);
    if (sound && !filled && hnvtrack_discard(idx, sound, &err) != 0 && error) *error = hnv_strerror_utf8(err);
    if (hnvidx_close(idx, 0, &err) != 0 && error && error->empty()) *error = hnv_strerror_utf8(err);
    return filled;
}

// cancelled_ is set before the close, so that a frame arriving afterwards cannot open the movie
// again. The lock is released in between because CloseMovie and StopSound take it themselves.
// streaming_ stays set, which leaves the disconnect to Destroy.
void ClipExportWriter::Cancel() {
    {
        std::lock_guard lock(lock_);
        cancelled_ = true;
    }
    CloseMovie();
    StopSound();
    if (streaming_) (void)video_.vv_StopVideo(true);
}

// Here the stream is stopped and disconnected before the movie is closed. streaming_ is cleared at
// the end, so a second call returns at once.
void ClipExportWriter::Destroy() {
    if (!streaming_) return;
    (void)video_.vv_StopVideo(false);
    video_.vv_Disconnect();
    CloseMovie();
    StopSound();
    streaming_ = false;
}

std::string ClipExportWriter::DisplayText() const {
    std::lock_guard lock(lock_);
    return display_text_;
}

bool ClipExportWriter::Cancelled() const {
    std::lock_guard lock(lock_);
    return cancelled_;
}

// Carries the export on from the posted messages. The usual path is finish with 1 (close the
// video, start the sound), finish with 0 (sound ended), finished, close. The meaning of `w`
// depends on the message: a string id for errors and cuts, a stage for finish, the no-sound flag
// for finished.
void ClipExportWriter::OnMessage(uint32_t message, int64_t w) {
    switch (message) {
    case kClipExportShowPosition: {
        // Cleared before position_ is read, so that a position set after the read posts a new
        // message and the last one is not lost.
        position_pending_ = false;
        if (!streaming_) return;
        const uint64_t p = position_;
        if (p == shown_position_) return;
        shown_position_ = p;
        double fraction = 0;
        {
            std::lock_guard lock(lock_);
            display_text_ = PositionText(p);
            // 15000 ms of a 60000 ms range give 0.25. The cap at 1.0 covers positions past the
            // range.
            if (range_ms_ > 0) fraction = std::min(1.0, double(p) / double(range_ms_));
        }
        // DisplayText takes lock_ itself, so the block above has to end first.
        host_.ShowPosition(DisplayText(), fraction);
        return;
    }
    case kClipExportNoData:
    case kClipExportCannotCreate:
        host_.ShowError(int32_t(w));
        return;
    case kClipExportCutConfiguration:
    case kClipExportCutMixed: {
        std::tm local{};
        time_t t = 0;
        {
            std::lock_guard lock(lock_);
            // The time of the frame at which the clip was cut, shown in local time like the
            // captions.
            t = time_t(stop_time_.seconds);
        }
        localtime_r(&t, &local);
        host_.ShowCut(int32_t(w), local.tm_hour, local.tm_min, local.tm_sec);
        return;
    }
    case kClipExportFinish:
        if (w == 1) {
            std::string path;
            int64_t from = 0, to = 0;
            {
                std::lock_guard lock(lock_);
                path = sound_path_;
                // The sound is asked for from the first frame to the last one added, not for the
                // requested range, so it matches a clip that was cut.
                from = ClipMs(first_);
                to = ClipMs(last_);
            }
            // Without an audio control there is no sound part to wait for: the sound track goes
            // with the other empty ones.
            const bool sound_part = !path.empty() && sound_ && sound_->IsValid();
            CloseMovie(sound_part);
            // Once the extraction runs, the control's session event posts finish with 0 and the
            // export goes on from there. If it does not start, the empty track is settled at once.
            if (sound_part && sound_->StartExtractSound(ClipUtf16(path), from, to)) return;
            Finish(StopSound());
        } else {
            Finish(StopSound());
        }
        return;
    case kClipExportFinished: {
        std::string path;
        {
            std::lock_guard lock(lock_);
            path = movie_path_;
        }
        host_.ShowFinished(path, w != 0);
        host_.Post(kClipExportClose, 0);
        return;
    }
    case kClipExportClose:
        // Also the end of a successful export: the movie and sound are settled by then, so what
        // remains is to refuse further frames and stop the stream.
        Cancel();
        host_.EndDialog();
        return;
    default:
        return;
    }
}

// The ids form an inclusive range, and each of them ends the sound part. The finish is posted, not
// run here, so that the control is not stopped from within its own event.
void ClipExportWriter::OnNoticeSession(int32_t event_id, int32_t) {
    if (event_id >= kClipExportSessionStopReceiving && event_id <= kClipExportSessionRejectReceiving)
        host_.Post(kClipExportFinish, 0);
}

void ClipExportWriter::OnNoticeExtractSoundTime(int64_t ms, int32_t) {
    // The first notice changes the caption, once. From here on position_ holds the sound's
    // progress, so the display starts over after the video.
    if (!sound_started_) {
        sound_started_ = true;
        host_.SetCaption(kClipExportStringSavingAudio);
    }
    // Negative times become 0, as the unsigned position would otherwise turn huge.
    position_ = uint64_t(std::max<int64_t>(ms, 0));
    PostPosition();
}

void ClipExportWriter::OnControlEvent(int32_t dispid, std::span<const platform::component::Variant> args) {
    // A missing argument, or one that gives no integer, reads as 0.
    const auto arg = [&](size_t k) { return k < args.size() ? args[k].integer().value_or(0) : 0; };
    if (dispid == soundport::kEventNoticeSession)
        OnNoticeSession(int32_t(arg(0)), int32_t(arg(1)));
    else if (dispid == soundport::kEventNoticeExtractSoundTime)
        OnNoticeExtractSoundTime(arg(0), int32_t(arg(1)));
}
