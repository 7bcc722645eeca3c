// An access engine's event requests answered from a list of event lines of
// the stream client's test camera, over the scripted access engine: a
// recorded range with its lines (in packets of at most 60) and the end of the
// stream, at once or when told; a live request (no end) with nothing until
// the test pushes lines or the end, or with the end at once when told.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nvr/lib/support/nvrtime.h"
#include "nvr/lib/support/parse.h"
#include "nvr/viewer/model/testing/event_line.h"
#include "nvr/viewer/model/tests/fake_access_engine.h"

namespace vsptest {

// An event line of the tests' camera, with the zone (LOCAL) or without.
inline std::string event_line(int64_t time, int ms, const std::string& code, int priority,
                              const std::string& text, bool local = true) {
    return model_testing::EventLine({.time = time,
                                     .ms = ms,
                                     .camera = kCamera,
                                     .code = code,
                                     .priority = priority,
                                     .text = text,
                                     .zone = local ? "+0900" : ""});
}

inline int64_t seconds_of(const NvrTime& t) {
    return UT_nvrtime_to_time64(t);
}

class EventServer {
  public:
    explicit EventServer(FakeAccessEngine& fake) : fake_(fake) {
        fake.set_handler([this](const FakeRequest& r) -> std::optional<FakeReply> {
            if (r.command == "event") on_event(r);
            return std::nullopt;
        });
    }
    ~EventServer() { fake_.set_handler(nullptr); }
    void add(int64_t time, const std::string& code, int priority, const std::string& text,
             bool local = true) {
        std::lock_guard lock(mutex_);
        lines_.push_back({time, event_line(time, int(time % 1000), code, priority, text, local)});
    }
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        hold_ = on;
    }
    void end_live_at_once(bool on) {
        std::lock_guard lock(mutex_);
        end_live_ = on;
    }
    // Waits for a recorded request to be held, then answers what is held.
    bool answer_held() {
        std::vector<FakeRequest> held;
        {
            std::unique_lock lock(mutex_);
            if (!held_changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !held_.empty(); }))
                return false;
            held.swap(held_);
        }
        for (const FakeRequest& r : held) answer(r);
        return true;
    }
    void push_live(const std::string& line) {
        fake_.send_data(vsptest::events_packet(1, live_client(), {line}));
    }
    void end_live() { fake_.send_data(vsptest::end_packet(1, live_client())); }
    std::vector<FakeRequest> live_requests() const {
        std::vector<FakeRequest> out;
        for (const FakeRequest& r : fake_.requests("event"))
            if (r.param("time_range").size() == 15) out.push_back(r);
        return out;
    }
    std::vector<FakeRequest> recorded_requests() const {
        std::vector<FakeRequest> out;
        for (const FakeRequest& r : fake_.requests("event"))
            if (r.param("time_range").size() != 15) out.push_back(r);
        return out;
    }

  private:
    struct Line {
        int64_t time;
        std::string text;
    };
    uint32_t live_client() const {
        const std::vector<FakeRequest> live = live_requests();
        return live.empty() ? 0 : uint32_t(std::stoul(live.back().param("client_id")));
    }
    void on_event(const FakeRequest& r) {
        NvrTime start{}, end{};
        if (UT_parse_time_range(r.param("time_range").c_str(), &start, &end) != 0) return;
        std::lock_guard lock(mutex_);
        if (UT_nvrtime_is_zero(end)) {
            if (end_live_)
                fake_.send_data(vsptest::end_packet(1, uint32_t(std::stoul(r.param("client_id")))));
            return;
        }
        if (hold_) {
            held_.push_back(r);
            held_changed_.notify_all();
            return;
        }
        answer_locked(r);
    }
    void answer(const FakeRequest& r) {
        std::lock_guard lock(mutex_);
        answer_locked(r);
    }
    void answer_locked(const FakeRequest& r) {
        NvrTime start{}, end{};
        (void)UT_parse_time_range(r.param("time_range").c_str(), &start, &end);
        const uint32_t client = uint32_t(std::stoul(r.param("client_id")));
        std::vector<std::string> batch;
        std::string bytes;
        for (const Line& l : lines_) {
            if (l.time < seconds_of(start) || l.time >= seconds_of(end)) continue;
            batch.push_back(l.text);
            if (batch.size() == 60) {
                bytes += vsptest::events_packet(2, client, batch);
                batch.clear();
            }
        }
        if (!batch.empty()) bytes += vsptest::events_packet(2, client, batch);
        fake_.send_data(bytes + vsptest::end_packet(2, client));
    }

    FakeAccessEngine& fake_;
    std::mutex mutex_;
    std::vector<Line> lines_;
    std::vector<FakeRequest> held_;
    std::condition_variable held_changed_;
    bool hold_ = false;
    bool end_live_ = false;
};

}  // namespace vsptest
