// CSoundPortCtrl: the audio control object behind its dispatch interface.
// Created on its host's thread with that thread's dispatcher; every call,
// handler and event runs there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/soundport/audio/audio_sessions.h"
#include "nvr/soundport/audio/mixer_volume_control.h"
#include "platform/component/component.h"
#include "platform/thread/dispatcher.h"

namespace soundport {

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

    // The audio-information request with the query purpose, waited for while
    // this thread's messages are handled (30 s at most): true, with *flags
    // the answer's flags word (bit 6: the server sends sound, bit 7: it takes
    // sound), when it was answered with 200; else false with errorCode the
    // mapped status, or -1 when no answer came or a later request replaced it.
    bool QueryAudioInfo(uint32_t* flags);

    // The picture buffer the movie writer's picture fetcher fills: a 40-byte
    // bitmap header and 768 x 576 pixels of 24 bits, allocated with the control.
    static constexpr size_t kPictureBufferBytes = 40 + 768 * 576 * 3;
    uint8_t* PictureBuffer() { return picture_buffer_.get(); }

  private:
    platform::component::Result get_property(int32_t dispid, platform::component::Variant* result) const;
    platform::component::Result put_property(int32_t dispid, const platform::component::Variant& value);
    platform::component::Result call_method(int32_t dispid,
                                            std::span<const platform::component::Variant> args,
                                            platform::component::Variant* result);
    void handle(const platform::thread::Message& m);
    void fire(int32_t dispid, std::span<const platform::component::Variant> args);
    void notice_session(int32_t eventid, int32_t err);
    bool session_exists() const { return recv_ || send_; }
    bool file_being_written() const { return false; }

    // Sessions (the start and stop methods, the handlers of their messages).
    enum InfoPurpose : int { kNoPurpose = -1, kPurposeReceive = 0, kPurposeSend = 1, kPurposeQuery = 2 };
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
    bool fail(int32_t code) {
        error_code_ = code;
        return false;
    }
    platform::component::Result local_method(int32_t dispid, std::span<const platform::component::Variant> args,
                                             bool* ok);
    bool put_sound_data(const uint8_t* data, int64_t length);

    std::unique_ptr<AudioInfoSession> info_;
    uint32_t info_generation_ = 0;
    int pending_purpose_ = kNoPurpose;
    uint32_t info_flags_ = 0;
    // The query's answer was handled (reset when a query starts), and how it
    // ended: 0, the mapped status, or -1.
    bool query_answered_ = false;
    int32_t query_error_ = 0;
    std::unique_ptr<uint8_t[]> picture_buffer_;
    std::unique_ptr<AudioReceiveSession> recv_;
    std::unique_ptr<AudioSendSession> send_;
    Connection snapshot_;
    std::string extract_path_;
    int64_t extract_start_ = 0, extract_end_ = 0;
    std::unique_ptr<MixerVolumeControl> speaker_mixer_, mic_mixer_;
    bool capturing_ = false;  // the sending session's microphone switch

    platform::thread::Dispatcher& dispatcher_;
    std::vector<platform::component::EventSink*> sinks_;

    // Property values (texts in UTF-8).
    int32_t session_status_ = 13;
    int32_t error_code_ = 0;
    int32_t mode_ = 0;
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
