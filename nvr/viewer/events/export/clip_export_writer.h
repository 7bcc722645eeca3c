// ClipExportWriter: the toolkit-free side of a clip export. It streams one
// camera's recorded frames between two times from the storage server's access
// engine in transfer mode and writes them into a ".mov" movie (a JPEG video
// track, a caption track of time stamps, an MPEG-4 video track and a sound
// track), then hands the file to the audio control, which fills the sound
// track from the same recording.
//
// Threads: the frame callback (`OnFrame`) runs on the stream client's data
// thread, everything else on the UI thread. One recursive lock guards the
// movie and the export's state; the data thread reaches the UI only through
// `ClipExportHost::Post`. Position posts are coalesced: at most one is
// pending until the UI thread has handled it.
//
// Start connects a VSP_Video to the camera's storage server (nothing without a host and port),
// starts a transfer of [start, end] of the camera ("%016llx") and tells the audio control
// (CSoundPortctrl1) the sound part's server (the master's for a "localhost", "127.0.0.1" or
// "localhost.localdomain" server), user, priority 100, no proxy (port 3128), camera, a fresh stream
// id and the 31-character UTC range.
//
// The frame callback opens the movie at the first frame (the ".mov" rule; a JPEG, a caption, an
// MPEG-4 and a sound track named with the camera's default name, samples in the index file itself,
// tables sized by the expected count min(30 x seconds, 500000) and the sound track by min(count /
// 30 x 8000, 500000)), classifies each frame and writes JPEG or MPEG-4 samples with a caption each
// ("<label>: <long date> <time><separator><ms>" in local time, the formatter injected as
// CaptionFormatter; its UTF-8 byte length decides the text description).
//
// Cut rules: JPEG and MPEG-4 mixed stops at the first frame of the other kind (529); a second
// MPEG-4 configuration stops (508) unless it repeats the first one's bytes within 500 ms of the
// latest MPEG-4 frame; a GOV or VOP before any configuration is skipped and logged; a configuration
// frame without a GOV or VOP is kept whole as the configuration (the track refuses it as a sample,
// logged) and goes before the first picture that has none of its own, which configures the track.
// The sound track's tables count runs and chunks, not samples: the audio control's contiguous sound
// stays one run of one chunk, so a long clip's sound is whole beyond the table's reserved entries.
//
// Stream notices: the end (0) and a lost connection (2) end the video part, a marker (1) and a
// set-up notice (3) are ignored. Positions are shown as "hh:mm:ss.mmm" with the bar's fraction of
// the range. At the end of the video part the movie is closed (tracks left without a frame get an
// empty description so players open it) and StartExtractSound(path, first ms, last ms) starts the
// sound part; the first NoticeExtractSoundTime gives caption 510, NoticeSession 21 to 24 closes. No
// frame: 670; a movie that cannot be created: 241, cancelled, no file. ClipExportHost: what it
// needs of its dialog (posting its messages 1280 to 1285 and the close request back to the UI
// thread, the display, message boxes, the caption, the end).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "nvr/viewer/model/stream/vsp_types.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "platform/component/component.h"

class CSoundPortctrl1;
struct hnvidx;
struct hnvtrack;

// The dialog's private messages, posted by the writer to its own window and
// handed back to `ClipExportWriter::OnMessage` on the UI thread.
inline constexpr uint32_t kClipExportShowPosition = 1280;  // w: frame seconds (unused)
inline constexpr uint32_t kClipExportNoData = 1281;        // w: string id 670
inline constexpr uint32_t kClipExportCannotCreate = 1282;  // w: string id 241
inline constexpr uint32_t kClipExportFinish = 1283;        // w: 1 video part over, 0 sound part over
inline constexpr uint32_t kClipExportCutConfiguration = 1284;  // w: string id 508
inline constexpr uint32_t kClipExportCutMixed = 1285;          // w: string id 529
inline constexpr uint32_t kClipExportFinished = 1286;           // w: 1 the movie holds no sound, else 0
inline constexpr uint32_t kClipExportClose = 0x0010;           // the window's close request

inline constexpr int32_t kClipExportStringNoData = 670;         // "Could not save video because ..."
inline constexpr int32_t kClipExportStringCannotCreate = 241;   // "Failed to create the MOV file. ..."
inline constexpr int32_t kClipExportStringCutConfiguration = 508;
inline constexpr int32_t kClipExportStringCutMixed = 529;
inline constexpr int32_t kClipExportStringSavingAudio = 510;    // "Saving audio file..."

// The audio control's session events that end the sound reception.
inline constexpr int32_t kClipExportSessionStopReceiving = 21;
inline constexpr int32_t kClipExportSessionRejectReceiving = 24;

// How the captions show a local time: the user's long date, the time of day
// in 24 hours without a marker, and the decimal separator (the Qt layer
// answers with QLocale; tests with fixed texts). Called on the data thread.
class CaptionFormatter {
  public:
    virtual ~CaptionFormatter() = default;
    virtual std::string LongDate(const std::tm& local) const = 0;  // UTF-8
    virtual std::string Time24(const std::tm& local) const = 0;    // UTF-8, e.g. "14:03:09"
    virtual std::string DecimalSeparator() const = 0;              // "." when unknown; at most 4 bytes kept
};

// What the writer needs of its dialog.
class ClipExportHost {
  public:
    virtual ~ClipExportHost() = default;
    // Any thread: queue `writer.OnMessage(message, w)` to run on the UI thread.
    virtual void Post(uint32_t message, int64_t w) = 0;
    // UI thread: the display text (the path, then the position) and the bar's
    // fraction in [0, 1] (position over the range's length).
    virtual void ShowPosition(const std::string& text, double fraction) = 0;
    // UI thread: an error box with string `id` (670, 241).
    virtual void ShowError(int32_t string_id) = 0;
    // UI thread: an information box, string `id` (508, 529) formatted with the
    // local hour, minute and second at which the video part was cut.
    virtual void ShowCut(int32_t string_id, int hour, int minute, int second) = 0;
    // UI thread: the dialog's caption becomes string `id` (510).
    virtual void SetCaption(int32_t string_id) = 0;
    // UI thread: the export is complete in `path`; `without_sound`: the camera records sound but
    // the movie holds none (the recording has none for the range, or it could not be read).
    virtual void ShowFinished(const std::string& path, bool without_sound) = 0;
    // UI thread: the dialog ends (after `Cancel` has run; the host calls it).
    virtual void EndDialog() = 0;
    // Any thread: one level-2 log line; by default the viewer's log.
    virtual void Log(const std::string& line);
};

// Where the frames come from and what the audio control is told.
struct ClipExportSource {
    // The camera's storage server; an empty host or port starts nothing.
    std::u16string host, port, user, password;
    // The master storage server the viewer logged in to (used by the audio
    // control when `host` is a loopback name).
    std::u16string master_host, master_port;
    uint64_t camera_id = 0;         // the camera's storage id ("%016llx")
    std::u16string default_name;    // names the movie's tracks
    std::u16string caption_label;   // the language-picked name the captions start with
    int32_t stream_id = 0;          // a fresh client id for the audio control
    bool offers_sound = false;      // the camera's server records sound with its pictures
};

class ClipExportWriter {
  public:
    // `sound` may be null or unattached (no sound part). All references
    // outlive the writer.
    ClipExportWriter(ClipExportHost& host, const CaptionFormatter& formatter, CSoundPortctrl1* sound);
    ~ClipExportWriter();
    ClipExportWriter(const ClipExportWriter&) = delete;
    ClipExportWriter& operator=(const ClipExportWriter&) = delete;

    // Starts the export of [start, end] (UTC seconds) into `path` (".mov" is
    // appended unless it ends in exactly ".mov"). False when nothing started
    // (no storage server host or port, or the stream could not start).
    bool Start(const std::string& path, const ClipExportSource& source, int64_t start, int64_t end);
    // What Start sets up before it starts the stream (path, label, counts);
    // frames handed to OnFrame after it go into the movie.
    void Prepare(const std::string& path, const ClipExportSource& source, int64_t start, int64_t end);
    // The operator's Cancel (and every close): stops the stream at once,
    // closes the movie with what it has, stops the sound part.
    void Cancel();
    // The window goes: stream stopped (queued) and disconnected, movie closed.
    void Destroy();

    // The frame callback (data thread); `context` is the writer.
    static int FrameCallback(void* context, const VSP_TimeStamp& time, uint32_t info, const uint8_t* data,
                             uint32_t size);
    int OnFrame(const VSP_TimeStamp& time, uint32_t info, const uint8_t* data, uint32_t size);

    // A posted message, on the UI thread.
    void OnMessage(uint32_t message, int64_t w);
    // The audio control's events, on the UI thread.
    void OnNoticeSession(int32_t event_id, int32_t error);
    void OnNoticeExtractSoundTime(int64_t ms, int32_t error);
    // The wrapper's event handler hands every control event here (UI thread).
    void OnControlEvent(int32_t dispid, std::span<const platform::component::Variant> args);

    // Read-outs.
    const std::string& MoviePath() const { return movie_path_; }  // with ".mov", once started
    std::string DisplayText() const;
    bool Cancelled() const;
    uint32_t ExpectedCount() const { return expected_count_; }

    // The pure rules, for the dialog and for tests.
    static std::string MoviePathFor(const std::string& path);  // the ".mov" rule
    static uint32_t ExpectedCountFor(int64_t start, int64_t end);
    static uint32_t SoundCapacityFor(uint32_t expected_count);
    static std::string PositionText(uint64_t position_ms);  // "hh:mm:ss.mmm"
    // "YYYYMMDD_hhmmss_YYYYMMDD_hhmmss" in UTC (31 characters).
    static std::string TimeRangeText(int64_t start, int64_t end);
    static bool IsLoopbackHost(const std::u16string& host);
    // "<label>: <long date> <time><separator><ms>", UTF-8, at most 512 bytes.
    static std::string CaptionText(const std::string& label, const CaptionFormatter& formatter,
                                   const VSP_TimeStamp& time);

  private:
    bool OpenMovie();
    // Closes the movie with the tracks that hold samples; the empty sound track stays while
    // `keep_sound_track` (the audio control fills it next).
    void CloseMovie(bool keep_sound_track = false);
    void PostPosition();
    void AddCaption(const VSP_TimeStamp& time, uint64_t position);
    // Stops the sound part, if one runs; the movie then keeps its sound track only when it holds
    // sound. True when it does.
    bool StopSound();
    // The finished movie: told to the operator, then the window closes.
    void Finish(bool with_sound);

    ClipExportHost& host_;
    const CaptionFormatter& formatter_;
    CSoundPortctrl1* sound_;
    VSP_Video video_;

    mutable std::recursive_mutex lock_;
    bool cancelled_ = false;
    bool video_ended_ = false;  // the stream's end (or loss) was seen
    std::atomic<bool> streaming_{false};
    hnvidx* index_ = nullptr;
    hnvtrack* jpeg_track_ = nullptr;
    hnvtrack* text_track_ = nullptr;
    std::vector<hnvtrack*> mpeg4_tracks_;  // one entry
    int32_t configuration_ = -1;
    VSP_TimeStamp stop_time_;
    std::vector<uint8_t> saved_header_;
    bool has_saved_header_ = false;
    VSP_TimeStamp latest_mpeg4_;
    int32_t video_kind_ = 0;   // 0 none, 1 JPEG, 2 MPEG-4
    int32_t stop_reason_ = 0;  // 0 none, 1 second configuration, 2 JPEG and MPEG-4 mixed
    uint32_t expected_count_ = 0;
    int64_t range_ms_ = 0;
    std::string path_;        // as asked
    std::string movie_path_;  // with ".mov"
    std::string sound_path_;  // set once the movie exists
    std::string caption_label_;
    std::u16string default_name_;
    std::string display_text_;
    VSP_TimeStamp first_{-1, 0};
    VSP_TimeStamp last_;
    std::atomic<uint64_t> position_{0};
    std::atomic<bool> position_pending_{false};
    // The position last shown (UI thread): a post that finds it unchanged shows
    // nothing (one can come in after the flag was cleared and before the read).
    uint64_t shown_position_ = UINT64_MAX;
    bool sound_started_ = false;
    bool offers_sound_ = false;
};

// The operator's message at the end of an export: where the file is, and that it holds no sound
// when the camera records sound but none came.
std::u16string ClipExportFinishedText(const std::string& path, bool without_sound);

// Drops the sound track of the closed movie at `path` when it holds no sound (the audio control
// wrote none into it). True when the movie has sound; false without a sound track or when the
// movie cannot be opened.
bool ClipExportKeepSoundTrackIfFilled(const std::string& path, std::string* error = nullptr);
