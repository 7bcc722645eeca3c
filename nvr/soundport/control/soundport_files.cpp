// The control's file output: received sound into a WAV file for a given
// time, the handlers that feed the writer, and the one way a file ends.
#include <climits>

#include "nvr/soundport/control/session_notices.h"
#include "nvr/soundport/control/soundport_ctrl.h"
#include "nvr/soundport/control/soundport_members.h"
#include "nvr/soundport/http/audio_signal.h"
#include "nvr/soundport/movie_file_writer.h"
#include "nvr/soundport/qvaudio_error.h"
#include "platform/endian/endian.h"
#include "platform/text/utf.h"

namespace soundport {

using platform::component::Variant;

namespace {

// A writer's result as the control's error: pictures and sound differ only
// in what an unknown failure becomes.
int32_t writer_error(int result, int32_t otherwise) {
    // The three known failures map alike for both callers. For the rest on_picture passes the
    // codec error and on_sound_block the general one. Success would also fall to the default, so
    // callers test for kMediaOk first.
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
    // The limit is one day: 86400 is accepted, 0 and 86401 are refused.
    if (path.empty() || sec < 1 || sec > 86400) return fail(qvaudioErrorSetting);
    if (!recv_ || !recv_->Player()) return fail(qvaudioErrorSessionClosed);
    // Both kinds of file share timer_id_, so a running movie blocks a WAV file and the other way
    // round.
    if (timer_id_ != kNoFile) return fail(qvaudioErrorCodecBusy);
    // Held in a local until Open succeeds, so that a failure up to there leaves the control's file
    // state untouched.
    auto writer = std::make_unique<WaveFileWriter>(platform::clock::real_clock(), free_space_);
    if (!writer->SetPath(path)) return fail(qvaudioErrorFile);
    // No picture and zero movie parameters, as this file carries sound only.
    const int r = writer->Open(nullptr, SoundFileFormat{}, 0, 0, 0, mode_ < 0 ? 1 : 0);
    if (r != kMediaOk) return fail(r == kMediaFailed ? qvaudioErrorFile : qvaudioErrorCodec);
    file_path_ = path;
    writer_ = std::move(writer);
    forward_sound(true);
    // No picture will come to clear this flag, and on_sound_block would drop every block while it
    // is set.
    first_picture_pending_ = false;
    // Set before the timer is requested, because finish_file does nothing when it finds kNoFile.
    timer_id_ = kSoundFileTimer;
    if (!dispatcher_.set_timer(kSoundFileTimer, platform::clock::Millis(sec * 1000))) {
        // The writer is already open here, so the file goes through the normal end: it is closed
        // and the finished event fires, besides the false result.
        finish_file(-1, qvaudioErrorError);
        return fail(qvaudioErrorError);
    }
    return true;
}

bool CSoundPortCtrl::save_as_avi(const std::string& path, int64_t type, int64_t rate, int64_t quality,
                                 int64_t sec) {
    error_code_ = 0;
    if (path.empty() || sec < 1 || sec > 86400 || rate < 1 || rate > 30 || type < 0 || type > 2 ||
        quality < 1 || quality > 99)
        return fail(qvaudioErrorSetting);
    if (!recv_ || !recv_->Player()) return fail(qvaudioErrorSessionClosed);
    if (timer_id_ != kNoFile) return fail(qvaudioErrorCodecBusy);
    // Clears the signal left by the last picture of an earlier movie, before the new fetcher is
    // given the event.
    picture_consumed_.Reset();
    fetcher_ = std::make_unique<CameraServerImageSession>(&dispatcher_, &picture_consumed_, &picture_);
    fetcher_->Initialize();
    if (!fetcher_->Connection()) {
        fetcher_.reset();
        return fail(qvaudioErrorError);
    }
    // The pictures come from the camera the sound comes from.
    configure(*fetcher_, snapshot_, true);
    fetcher_->SetFrameRate(int(rate));
    movie_rate_ = int(rate);
    movie_type_ = int(type);
    movie_quality_ = int(quality) * 100;
    file_path_ = path;
    first_picture_pending_ = true;
    timer_id_ = kMovieTimer;
    // The time runs from here, not from the first picture. With sec at 60 and a first picture
    // after 2 seconds, about 58 seconds are recorded.
    if (!dispatcher_.set_timer(kMovieTimer, platform::clock::Millis(sec * 1000))) {
        // Nothing has been opened or started yet, so this is undone by hand and no event fires.
        timer_id_ = kNoFile;
        fetcher_.reset();
        return fail(qvaudioErrorError);
    }
    // Started last, since on_picture needs the timer id, path and movie parameters in place.
    fetcher_->Start();
    return true;
}

void CSoundPortCtrl::on_picture(uintptr_t record) {
    // The fetcher waits for this before it touches the picture again.
    struct Consumed {
        WaitableEvent& e;
        // Runs on every return, so ignored and failed pictures release the fetcher too.
        ~Consumed() { e.Set(); }
    } consumed{picture_consumed_};
    // A picture message can still be queued after its movie has ended; it is dropped here.
    if (record == 0 || timer_id_ != kMovieTimer || !fetcher_) return;
    const PictureRecord* r = reinterpret_cast<const PictureRecord*>(record);
    // Only the control's own record is accepted, and it must hold the 40-byte header that is read
    // next.
    if (r != &picture_ || r->size < 40) return;
    const uint8_t* h = r->data;
    const int32_t width = int32_t(platform::endian::load_le32(h + 4));
    const int32_t height = int32_t(platform::endian::load_le32(h + 8));
    // Rows take 3 bytes a pixel, rounded up to a multiple of 4: width 5 gives 15, then 16. The sum
    // is done in 64 bits so that a large width does not overflow it.
    MediaPicture pic{h + 40, width, height, int((int64_t(width) * 3 + 3) & ~int64_t(3))};
    // The movie is opened only now because its picture size is not known earlier.
    if (first_picture_pending_ && !writer_) {
        auto w = std::make_unique<MovieFileWriter>(movie_type_, platform::clock::real_clock(), free_space_);
        if (!w->SetPath(file_path_)) return finish_file(-1, qvaudioErrorFile);
        const int o =
            w->Open(&pic, SoundFileFormat{}, movie_rate_, movie_quality_, avi_option_, mode_ < 0 ? 1 : 0);
        if (o != kMediaOk) {
            if (!recv_) return finish_file(-1, qvaudioErrorError);
            return finish_file(-1, o == kMediaFailed ? qvaudioErrorFile : qvaudioErrorCodec);
        }
        writer_ = std::move(w);
        first_width_ = width;
        first_height_ = height;
        // Forwarding starts once the writer exists, as on_sound_block ignores blocks without one.
        forward_sound(true);
    } else if (width != first_width_ || height != first_height_) {
        // One movie keeps one picture size: after a first picture of 640 by 480, one of 320 by 240
        // ends the file.
        return finish_file(-1, qvaudioErrorCodec);
    }
    const int result = writer_ ? writer_->WritePicture(&pic) : kMediaFailed;
    if (result == kMediaOk) {
        // Sound is taken from this point on, so the movie's sound does not start ahead of its
        // pictures.
        first_picture_pending_ = false;
        return;
    }
    finish_file(-1, writer_error(result, qvaudioErrorCodec));
}

void CSoundPortCtrl::on_picture_failed(int64_t code) {
    if (timer_id_ != kMovieTimer || !fetcher_) return;
    // The fetcher's code goes unchanged into the finished event.
    finish_file(-1, int32_t(code));
}

bool CSoundPortCtrl::cancel_wav_and_avi() {
    if (timer_id_ != kNoFile) finish_file(1, 0);
    return true;
}

void CSoundPortCtrl::forward_sound(bool on) {
    // The receiving session may be gone when a file ends; then there is no player left to switch
    // off.
    AudioPlayer* p = recv_ ? recv_->Player() : nullptr;
    if (!p) return;
    if (!on) return p->SetForward({});
    // The player's thread hands a copy of every played block to this thread.
    platform::thread::Dispatcher* d = &dispatcher_;
    // Runs on the player's thread, so it captures the dispatcher alone and touches no member of
    // the control. A block that cannot be posted is lost.
    p->SetForward([d](std::unique_ptr<SampleBlock> block) {
        (void)d->post(WM_SP_SOUND_BLOCK, 1, 0, platform::thread::make_payload(std::move(block)));
    });
}

void CSoundPortCtrl::on_sound_block(const platform::thread::Message& m) {
    // Blocks still queued when a file has ended belong to nobody.
    if (!writer_ || (timer_id_ == kNoFile && !draining_)) return;
    const SampleBlock* block = m.payload_as<SampleBlock>();
    // The forwarder posts 1 together with a block; a message lacking either ends the file as
    // failed.
    if (m.wparam == 0 || !block) return finish_file(-1, qvaudioErrorError);
    if (first_picture_pending_) return;
    std::vector<uint8_t> bytes(size_t(block->Count()));
    // Each linear sample becomes one mu-law byte, so 160 samples give 160 bytes.
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = LinearToMuLaw(block->Vector()[k]);
    if (bytes.empty()) return;
    const int r = writer_->WriteSound(bytes.data(), int(bytes.size()));
    if (r != kMediaOk) finish_file(-1, writer_error(r, qvaudioErrorError));
}

void CSoundPortCtrl::on_file_timer(uintptr_t id) {
    // After a file has ended timer_id_ is 0, so a late tick no longer matches; the test for 0
    // keeps an empty id from matching kNoFile.
    if (id != 0 && id == timer_id_) finish_file(0, 0);
}

void CSoundPortCtrl::finish_file(int32_t exit_code, int32_t err) {
    // Remembered here because timer_id_ is cleared long before the choice of event at the end.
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
        // Forwarding is already off, so the queue gets no new blocks while the remaining ones are
        // written.
        dispatcher_.dispatch_now(WM_SP_SOUND_BLOCK);
        draining_ = false;
        writer_->Close();
        writer_.reset();
    }
    if (fetcher_) {
        fetcher_->Stop();
        fetcher_.reset();
    }
    first_picture_pending_ = true;
    const Variant args[] = {Variant::of_i32(exit_code),
                            Variant::of_text(platform::text::utf8_to_utf16(file_path_)),
                            Variant::of_i32(exit_code == -1 ? err : 0)};
    // Fired last, when timer, writer and fetcher are all released, so the control is already free
    // for another file.
    fire(kind == kMovieTimer ? kEventNoticeAviFinished : kEventNoticeWavFinished, args);
}

}  // namespace soundport
