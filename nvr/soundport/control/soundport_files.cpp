// The control's file output: received sound into a WAV file for a given
// time, the handlers that feed the writer, and the one way a file ends.
#include <climits>

#include "nvr/soundport/control/session_notices.h"
#include "nvr/soundport/control/soundport_ctrl.h"
#include "nvr/soundport/control/soundport_members.h"
#include "nvr/soundport/http/audio_signal.h"
#include "nvr/soundport/qvaudio_error.h"
#include "platform/text/utf.h"

namespace soundport {

using platform::component::Variant;

namespace {

// A writer's result as the control's error: pictures and sound differ only
// in what an unknown failure becomes.
int32_t writer_error(int result, int32_t otherwise) {
    switch (result) {
        case kMediaTooLarge:
            return qvaudioErrorOver2GB;
        case kMediaDiskFull:
            return qvaudioErrorDiskFull;
        case kMediaFailed:
            return qvaudioErrorFile;
        default:
            return otherwise;
    }
}

}  // namespace

bool CSoundPortCtrl::save_as_wav(const std::string& path, int64_t sec) {
    error_code_ = 0;
    if (path.empty() || sec < 1 || sec > 86400) return fail(qvaudioErrorSetting);
    if (!recv_ || !recv_->Player()) return fail(qvaudioErrorSessionClosed);
    if (timer_id_ != kNoFile) return fail(qvaudioErrorCodecBusy);
    auto writer = std::make_unique<WaveFileWriter>(platform::clock::real_clock(), free_space_);
    if (!writer->SetPath(path)) return fail(qvaudioErrorFile);
    const int r = writer->Open(nullptr, SoundFileFormat{}, 0, 0, 0, mode_ < 0 ? 1 : 0);
    if (r != kMediaOk) return fail(r == kMediaFailed ? qvaudioErrorFile : qvaudioErrorCodec);
    file_path_ = path;
    writer_ = std::move(writer);
    forward_sound(true);
    first_picture_pending_ = false;
    timer_id_ = kSoundFileTimer;
    if (!dispatcher_.set_timer(kSoundFileTimer, platform::clock::Millis(sec * 1000))) {
        finish_file(-1, qvaudioErrorError);
        return fail(qvaudioErrorError);
    }
    return true;
}

bool CSoundPortCtrl::cancel_wav_and_avi() {
    if (timer_id_ != kNoFile) finish_file(1, 0);
    return true;
}

void CSoundPortCtrl::forward_sound(bool on) {
    AudioPlayer* p = recv_ ? recv_->Player() : nullptr;
    if (!p) return;
    if (!on) return p->SetForward({});
    // The player's thread hands a copy of every played block to this thread.
    platform::thread::Dispatcher* d = &dispatcher_;
    p->SetForward([d](std::unique_ptr<SampleBlock> block) {
        (void)d->post(WM_SP_SOUND_BLOCK, 1, 0, platform::thread::make_payload(std::move(block)));
    });
}

void CSoundPortCtrl::on_sound_block(const platform::thread::Message& m) {
    // Blocks still queued when a file has ended belong to nobody.
    if (!writer_ || (timer_id_ == kNoFile && !draining_)) return;
    const SampleBlock* block = m.payload_as<SampleBlock>();
    if (m.wparam == 0 || !block) return finish_file(-1, qvaudioErrorError);
    if (first_picture_pending_) return;
    std::vector<uint8_t> bytes(size_t(block->Count()));
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = LinearToMuLaw(block->Vector()[k]);
    if (bytes.empty()) return;
    const int r = writer_->WriteSound(bytes.data(), int(bytes.size()));
    if (r != kMediaOk) finish_file(-1, writer_error(r, qvaudioErrorError));
}

void CSoundPortCtrl::on_file_timer(uintptr_t id) {
    if (id != 0 && id == timer_id_) finish_file(0, 0);
}

void CSoundPortCtrl::finish_file(int32_t exit_code, int32_t err) {
    const uint32_t kind = timer_id_;
    // Once: a handler that fails while the queue is drained below finds no file.
    if (kind == kNoFile) return;
    (void)dispatcher_.kill_timer(kind);
    timer_id_ = kNoFile;
    // The sound already played goes into the file before it closes.
    forward_sound(false);
    if (writer_) {
        // A write that fails now ends nothing more: the file is ending.
        draining_ = true;
        dispatcher_.dispatch_now(WM_SP_SOUND_BLOCK);
        draining_ = false;
        writer_->Close();
        writer_.reset();
    }
    first_picture_pending_ = true;
    const Variant args[] = {Variant::of_i32(exit_code),
                            Variant::of_text(platform::text::utf8_to_utf16(file_path_)),
                            Variant::of_i32(exit_code == -1 ? err : 0)};
    fire(kind == kMovieTimer ? kEventNoticeAviFinished : kEventNoticeWavFinished, args);
}

}  // namespace soundport
