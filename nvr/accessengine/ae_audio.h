// Recorded audio: the audio and audioinfo commands, the audio records the
// stream writes (chunk-framed, content type application/x-qva-100), their
// pacing, and the reader thread that loads mu-law samples from the clip files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "nvr/accessengine/ae_control.h"
#include "nvr/accessengine/ae_playback.h"
#include "nvr/lib/clipstore/clipstore.h"
#include "nvr/lib/support/nvrtime.h"

// ---- commands ----------------------------------------------------------------

inline constexpr size_t AE_AUDIOINFO_SIZE = 50;
// The fixed description of the audio format "audioinfo" answers.
extern const uint8_t kAeAudioInfo[AE_AUDIOINFO_SIZE];
// Headers of the audioinfo answer (common lines, type, length, close).
std::string ae_audioinfo_headers();
// Headers of an audio stream's response for connection id `connection_id`.
std::string ae_audio_headers(int32_t connection_id);

// How long the control thread waits for the stream thread to take over the
// request of an audio command before it gives the connection up.
inline constexpr std::chrono::milliseconds AE_AUDIO_HANDOVER{5000};
// The rewritten request URI must fit this buffer; a longer one is refused.
inline constexpr size_t AE_AUDIO_URI_BUFFER = 512;

// "command=audio" (the stream of recorded audio) and "command=audioinfo".
void ae_control_audio(AeCommand& c);

// ---- records -------------------------------------------------------------------

// Samples of a task (AEM_AUDIO, reader -> stream): this head, then `length`
// mu-law bytes, 8 per millisecond from `time`. Length 0: the audio has ended.
struct AeAudio {
    uint32_t task_id;
    uint32_t length;
    NvrTime time;
};
inline constexpr uint32_t AE_AUDIO_HEAD = 16;
static_assert(sizeof(AeAudio) == AE_AUDIO_HEAD);

inline constexpr uint32_t AE_AUDIO_BLOCK_SAMPLES = 80;   // 10 ms at 8 kHz
inline constexpr uint32_t AE_AUDIO_BLOCK_WIRE = 92;      // "56\r\n" 02 00 counter samples "\r\n"
inline constexpr uint32_t AE_AUDIO_TIME_WIRE = 20;       // announcement and time record
inline constexpr uint32_t AE_AUDIO_COUNTER_WRAP = 1000;  // real time: a time record every 10 s
// "1\r\n" 00 "\r\n" and "1\r\n" 05 "\r\n0\r\n\r\n".
inline constexpr char kAeAudioKeepalive[] = "1\r\n\x00\r\n";
inline constexpr size_t AE_AUDIO_KEEPALIVE_SIZE = 6;
inline constexpr char kAeAudioEnd[] = "1\r\n\x05\r\n0\r\n\r\n";
inline constexpr size_t AE_AUDIO_END_SIZE = 11;

// Turns the audio records of one stream into its wire bytes. Each block's time
// is the last time record's plus counter x 10 ms, so the writer starts a new
// time record whenever that would be wrong: at the first block, after a gap
// in the recorded audio, after records were dropped (restart_timing), and on
// real-time streams every 1000 blocks.
class AeAudioWriter {
  public:
    explicit AeAudioWriter(bool transfer) : transfer_(transfer) {}
    // Appends the bytes of `n` samples starting at `time` to `out`.
    void write(const NvrTime& time, const uint8_t* samples, size_t n, std::string& out);
    // Appends the end record; the next block starts with a time record.
    void end(std::string& out);
    // The next block carries a fresh time record.
    void restart_timing() { counter_ = 0; }
    uint32_t counter() const { return counter_; }

  private:
    bool transfer_;
    uint32_t counter_ = 0;
    NvrTime last_time_{};  // of the last time record
};

// Pacing of a real-time audio record: due when `elapsed_ms` (since the task's
// clock started) plus 120 ms reaches the distance of its time, rounded down
// to 10 ms, from `zero`.
bool ae_audio_due(int64_t elapsed_ms, const NvrTime& time, const NvrTime& zero);

// ---- reader --------------------------------------------------------------------

// The start of a clip from its first text sample: the text after the first
// ":" that is not followed by another ":", read as "<weekday> <month> <day>
// <year> <h>:<m>:<s>.<ms>" (UTC). false when it does not parse.
[[nodiscard]] bool ae_audio_text_start(const char* text, size_t length, NvrTime& out);
// The start of an open clip from its caption (the text track's first sample);
// false when it has none that parses.
[[nodiscard]] bool ae_clip_caption_start(VF_FILE* clip, NvrTime& out);

// How often an open-ended real-time audio task that has read all the
// recording has so far looks again for what the recording engine flushed
// since (the engine flushes a clip with every audio block it writes).
inline constexpr std::chrono::milliseconds AE_AUDIO_FOLLOW_WAKE{200};
// How long a task with an end, following a recording that was being written,
// waits on once the camera has no recording being written.
inline constexpr std::chrono::milliseconds AE_AUDIO_WRITER_GONE{5000};

// Starts the reader thread of an audio task (the AeReaderStart of AEM_READY_AUDIO).
int ae_audio_reader_start(std::unique_ptr<AeReaderParams>& params, uint32_t* thread_id);
// Runs an audio reader on the calling thread until it ends (for the thread and tests).
void ae_audio_reader_run(AeReaderParams& params);
