// A headless host of the control for tests: the control on this thread's
// headless dispatcher, calls through Invoke, and a sink that keeps every
// event with its integer arguments.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "nvr/soundport/control/soundport_ctrl.h"
#include "nvr/soundport/control/soundport_members.h"
#include "platform/text/utf.h"

namespace soundport::testing {

struct Recorder : platform::component::EventSink {
    std::vector<std::vector<int64_t>> events;  // dispid, then the integer arguments
    void on_event(int32_t dispid, std::span<const platform::component::Variant> args) override {
        std::vector<int64_t> e{dispid};
        for (const auto& a : args) e.push_back(a.integer().value_or(INT64_MIN));
        events.push_back(e);
    }
    // The NoticeSession events so far, as {eventid, err}.
    std::vector<std::vector<int64_t>> sessions() const {
        std::vector<std::vector<int64_t>> out;
        for (const auto& e : events)
            if (e[0] == kEventNoticeSession) out.push_back({e[1], e[2]});
        return out;
    }
};

struct Control {
    using Variant = platform::component::Variant;
    platform::thread::HeadlessDispatcher dispatcher;
    Recorder rec;  // outlives the control, which may fire while it goes
    CSoundPortCtrl ctrl{dispatcher};

    Control() {
        uint32_t cookie = 0;
        EXPECT_EQ(ctrl.advise(&rec, &cookie), platform::component::kOk);
    }

    Variant get(int32_t dispid) {
        Variant v;
        EXPECT_EQ(ctrl.invoke(dispid, platform::component::InvokeKind::kGet, {}, &v), platform::component::kOk)
            << dispid;
        return v;
    }
    platform::component::Result put(int32_t dispid, Variant v) {
        return ctrl.invoke(dispid, platform::component::InvokeKind::kPut, std::span(&v, 1), nullptr);
    }
    void put_text(int32_t dispid, const std::string& text) {
        EXPECT_EQ(put(dispid, Variant::of_text(platform::text::utf8_to_utf16(text))), platform::component::kOk);
    }
    std::u16string call_text(int32_t dispid, int16_t arg) {
        Variant a = Variant::of_i16(arg), r;
        EXPECT_EQ(ctrl.invoke(dispid, platform::component::InvokeKind::kMethod, std::span(&a, 1), &r),
                  platform::component::kOk);
        return r.text.value_or(u"");
    }
    // A BOOL method: its result, errorCode beside it.
    bool call(int32_t dispid, std::vector<Variant> args = {}) {
        Variant r;
        EXPECT_EQ(ctrl.invoke(dispid, platform::component::InvokeKind::kMethod, args, &r),
                  platform::component::kOk)
            << dispid;
        return r.b;
    }
    int32_t error() { return int32_t(get(kDispErrorCode).integer().value_or(INT32_MIN)); }
    int32_t status() { return int32_t(get(kDispSessionStatus).integer().value_or(INT32_MIN)); }

    // Handles messages until the n-th NoticeSession has come (or 60 s passed).
    bool wait_sessions(size_t n) {
        return dispatcher.pump(std::chrono::seconds(60), [&] { return rec.sessions().size() >= n; });
    }
    // Handles messages until done() holds (or `seconds` passed); done() may
    // watch things outside the control, so it is looked at every 20 ms too.
    bool pump_until(const std::function<bool()>& done, int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            (void)dispatcher.pump(std::chrono::milliseconds(20), done);
        }
        return true;
    }
};

}  // namespace soundport::testing
