// CSoundPortCtrl: the audio control object behind its dispatch interface.
// Created on its host's thread with that thread's dispatcher; every call,
// handler and event runs there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  private:
    platform::component::Result get_property(int32_t dispid, platform::component::Variant* result) const;
    platform::component::Result put_property(int32_t dispid, const platform::component::Variant& value);
    platform::component::Result call_method(int32_t dispid,
                                            std::span<const platform::component::Variant> args,
                                            platform::component::Variant* result);
    void handle(const platform::thread::Message& m);
    void fire(int32_t dispid, std::span<const platform::component::Variant> args);
    void notice_session(int32_t eventid, int32_t err);
    bool session_exists() const { return false; }
    bool file_being_written() const { return false; }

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
