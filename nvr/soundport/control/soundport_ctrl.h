// CSoundPortCtrl: the audio control object behind its dispatch interface.
// Created on its host's thread with that thread's dispatcher; every call,
// handler and event runs there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/soundport/audio/audio_sessions.h"
#include "nvr/soundport/audio/mixer_volume_control.h"
#include "nvr/soundport/audio/wave_file_writer.h"
#include "nvr/soundport/http/image_session.h"
#include "nvr/soundport/http/sound_file_session.h"
#include "platform/component/component.h"
#include "platform/thread/dispatcher.h"

namespace soundport {

// Serves dispatch calls for receiving and sending sound, recording it to a file and managing the
// camera server's sound files. Results that come later arrive as dispatcher messages, and private
// handlers turn them into state changes and events. The bool methods report failure by returning
// false and leaving a code in error_code_. Recording hangs on timer_id_: while it is not zero one
// file is in progress, and finish_file brings both kinds of file back to idle.
class CSoundPortCtrl final : public platform::component::Object {
  public:
    explicit CSoundPortCtrl(platform::thread::Dispatcher& dispatcher);
    ~CSoundPortCtrl() override;
    CSoundPortCtrl(const CSoundPortCtrl&) = delete;
    CSoundPortCtrl& operator=(const CSoundPortCtrl&) = delete;

    platform::component::Result invoke(int32_t dispid, platform::component::InvokeKind kind,
                                       std::span<const platform::component::Variant> args,
                                       platform::component::Variant* result) override;
    platform::component::Result get_id_of_name(std::u16string_view name, int32_t* dispid) override;
    platform::component::Result advise(platform::component::EventSink* sink, uint32_t* cookie) override;
    platform::component::Result unadvise(uint32_t cookie) override;

    // The free-space figure the file writers stop on (tests give their own).
    void SetFreeSpaceProbe(FreeSpaceProbe probe) { free_space_ = std::move(probe); }

  private:
    platform::component::Result get_property(int32_t dispid, platform::component::Variant* result) const;
    platform::component::Result put_property(int32_t dispid, const platform::component::Variant& value);
    platform::component::Result call_method(int32_t dispid,
                                            std::span<const platform::component::Variant> args,
                                            platform::component::Variant* result);
    void handle(const platform::thread::Message& m);
    void fire(int32_t dispid, std::span<const platform::component::Variant> args);
    void notice_session(int32_t eventid, int32_t err);
    // Tells only that a session object is held, not that it is connected or playing.
    bool session_exists() const { return recv_ || send_; }
    // For a movie this turns true as soon as the timer is set, before the first picture has opened
    // a file on disk.
    bool file_being_written() const { return timer_id_ != 0; }

    // Sessions (the start and stop methods, the handlers of their messages).
    enum InfoPurpose : int { kNoPurpose = -1, kPurposeReceive = 0, kPurposeSend = 1, kPurposeQuery = 2 };
    // A full copy of the connection settings, with the same defaults as the property fields
    // further down. Change a default in both places, or a fresh copy and the fresh properties will
    // disagree.
    struct Connection {
        std::string host;
        int32_t port = 80;
        bool enable_auth = true;
        std::string user, passwd;
        int16_t priority = 0;
        int16_t connect_timeout = 30, recv_timeout = 30;
        bool enable_proxy = true;
        std::string proxy_host;
        int32_t proxy_port = 3128;
    };
    Connection current_connection() const;
    std::string host_port(const Connection& c) const;
    SideRequest side_request() const;
    void configure(HttpSession& s, const Connection& c, bool with_target);
    bool receive_check();
    bool send_check();
    bool request_info(int purpose);
    void delete_info();
    void on_info(uintptr_t wparam, intptr_t status);
    void continue_receive(bool have_info, int32_t status);
    void continue_send(bool have_info, int32_t status);
    void on_recv_ended(int64_t w);
    void on_send_ended(int64_t w);
    bool start_receiving();
    bool start_extract(const std::string& path, int64_t start_ms, int64_t end_ms);
    bool stop_receiving();
    bool start_sending();
    bool stop_sending();
    // Returns false so that a bool method can record its error and leave in one statement, as in
    // return fail(code). The code stays readable until the next call overwrites it.
    bool fail(int32_t code) {
        error_code_ = code;
        return false;
    }
    platform::component::Result local_method(int32_t dispid, std::span<const platform::component::Variant> args,
                                             bool* ok);
    bool put_sound_data(const uint8_t* data, int64_t length);

    // Sound and movie files (soundport_files.cpp).
    enum FileTimer : uint32_t { kNoFile = 0, kMovieTimer = 1000, kSoundFileTimer = 1001 };
    // True means only that recording has begun. Its end, by time, cancel or error, is told through
    // the finished event.
    bool save_as_wav(const std::string& path, int64_t sec);
    bool save_as_avi(const std::string& path, int64_t type, int64_t rate, int64_t quality, int64_t sec);
    void on_picture(uintptr_t record);
    void on_picture_failed(int64_t code);
    // Returns true even when no file is being written, so it can be called at any time.
    bool cancel_wav_and_avi();
    void forward_sound(bool on);
    void on_sound_block(const platform::thread::Message& m);
    void on_file_timer(uintptr_t id);
    // The exit code is 0 when the time is up, 1 on cancel and -1 on failure; err reaches the event
    // only with -1.
    void finish_file(int32_t exit_code, int32_t err);
    // Serves both as the dispatcher's timer id and as the record of which kind of file is running.
    // Set it and clear it together with the timer.
    uint32_t timer_id_ = kNoFile;
    // Kept until the file has ended, because a movie is opened only at its first picture and the
    // finished event reports the path.
    std::string file_path_;
    // Null while a movie waits for its first picture; sound blocks that arrive then are dropped.
    std::unique_ptr<MediaFileWriter> writer_;
    // While true, on_sound_block writes nothing. A movie clears it after its first written
    // picture, a WAV file at its start.
    bool first_picture_pending_ = true;
    bool draining_ = false;  // a finishing file takes the sound still queued
    // Held only for a movie. It is given pointers to picture_consumed_ and picture_ below, so
    // these must stay in place while it runs.
    std::unique_ptr<CameraServerImageSession> fetcher_;
    // Handshake with the fetcher: reset before a movie starts, set each time on_picture returns.
    WaitableEvent picture_consumed_;
    // Must be declared before picture_, whose initialiser takes this buffer's address and size.
    // Resizing it later would leave picture_ with a stale pointer.
    std::vector<uint8_t> picture_buffer_ = std::vector<uint8_t>(kPictureBufferBytes);
    PictureRecord picture_{picture_buffer_.data(), picture_buffer_.size()};
    // Parameters kept from save_as_avi until the first picture opens the movie. The quality is
    // stored times 100, so a call with 75 keeps 7500.
    int movie_type_ = 0, movie_rate_ = 0, movie_quality_ = 0;
    // Size of the movie's first picture, which later pictures must match.
    int first_width_ = 0, first_height_ = 0;
    FreeSpaceProbe free_space_ = FreeSpaceForCaller;

    // The camera server's sound settings and sound files (soundport_camserv.cpp).
    platform::component::Result camserv_method(int32_t dispid,
                                               std::span<const platform::component::Variant> args, bool* ok);
    bool camera_server_check();
    bool setting_request(const std::string& request);
    bool sound_file_request(const std::string& path);
    // Points an initialised session at the camera server with the control's
    // connection settings, runs the request to its end and keeps its error code.
    bool run_text_request(TextRequestSession& s, const std::string& request);
    bool get_sound_in_out(int32_t* input, int32_t* output);
    bool register_sound_file(int64_t file_id, const std::string& name, const std::string& path,
                             int64_t timeout);
    bool unregister_sound_file(int64_t file_id);
    bool play_sound_file(int64_t file_id);
    bool cancel_register_sound_file();
    void on_sound_file_done(int64_t exit_code, int64_t error);
    void on_upload_done(int64_t exit_code, int64_t error);
    void delete_sound_file_requests();
    std::unique_ptr<SoundFileRequestSession> play_request_, upload_request_;
    std::unique_ptr<AdminSettingRequestSession> name_request_;
    int register_slot_ = 0;
    std::string register_name_;

    std::unique_ptr<AudioInfoSession> info_;
    uint32_t info_generation_ = 0;
    int pending_purpose_ = kNoPurpose;
    uint32_t info_flags_ = 0;
    std::unique_ptr<AudioReceiveSession> recv_;
    std::unique_ptr<AudioSendSession> send_;
    // save_as_avi configures its picture session from this copy rather than from the current
    // properties, which may have been changed since.
    Connection snapshot_;
    std::string extract_path_;
    int64_t extract_start_ = 0, extract_end_ = 0;
    std::unique_ptr<MixerVolumeControl> speaker_mixer_, mic_mixer_;
    bool capturing_ = false;  // the sending session's microphone switch

    platform::thread::Dispatcher& dispatcher_;
    std::vector<platform::component::EventSink*> sinks_;

    // Property values (texts in UTF-8).
    int32_t session_status_ = 13;
    // Cleared at the start of each save method. An error that ends a running file travels in the
    // finished event and is not stored here.
    int32_t error_code_ = 0;
    // A negative value makes both kinds of file pass 1 instead of 0 as the last argument of the
    // writer's Open.
    int32_t mode_ = 0;
    // Read when a movie's first picture arrives, not when save_as_avi is called.
    int16_t avi_option_ = 0;
    std::string host_;
    int32_t port_ = 80;
    bool enable_auth_ = true;
    std::string user_;
    std::string passwd_;
    int16_t priority_ = 0;
    int16_t connect_timeout_ = 30;
    int16_t recv_timeout_ = 30;
    bool enable_proxy_ = true;
    std::string proxy_host_;
    int32_t proxy_port_ = 3128;
    std::string admin_root_ = "admin";
    std::string camera_id_;
    std::string stream_id_;
    std::string time_range_;
    int64_t current_play_time_ = 0;
};

// Seconds since 1970 of the first 15 characters of a time range,
// "YYYYMMDD?HHMMSS", read as local standard time (no daylight saving);
// nothing for a shorter text.
std::optional<int64_t> time_range_start(std::string_view range);

}  // namespace soundport
