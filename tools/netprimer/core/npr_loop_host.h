// The core's host on a platform/loop event loop: the listening socket
// watched on the loop (paused after an offer), the core's one timer as a
// loop timer, replies through SendBroadcastReply. What the user sees stays
// with the program that derives from it (the headless driver prints it).
//
// Threads: the loop's own; Start() and everything after run there.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/clock/clock.h"
#include "platform/loop/loop.h"
#include "tools/netprimer/core/npr_exchange.h"
#include "tools/netprimer/core/npr_socket.h"

namespace netprimer {

inline constexpr const char* kSetTimerFailed = "It failed in execution of SetTimer(). \nThis program is stopped. Sorry.";

// Monotonic time that runs `factor` times as fast as the real clock from the
// moment it was made (wall time stays real): with factor 20 the exchange's
// 60 s pass in 3 real seconds. Factor 1 is the real clock.
class ScaledClock final : public platform::clock::Clock {
  public:
    explicit ScaledClock(double factor = 1.0);
    platform::clock::MonoTime monotonic_now() const override;
    platform::clock::WallTime wall_now() const override;
    void add_listener(platform::clock::ClockListener*) override {}
    void remove_listener(platform::clock::ClockListener*) override {}
    // The real time until `when` on this clock.
    std::chrono::milliseconds RealWait(platform::clock::MonoTime when) const;
    double factor() const { return factor_; }

  private:
    const double factor_;
    const platform::clock::MonoTime origin_;
};

class LoopHost : public CoreHost {
  public:
    LoopHost(platform::loop::Loop& loop, const ScaledClock& clock);
    ~LoopHost() override;

    // Opens the listening socket on `port` and watches it for `core`. 0, or
    // the message that ends the program (2014, 2016, 2008 with errno in
    // `error`; 2015 when the loop refuses the watch).
    [[nodiscard]] uint32_t Start(NetPrimerCore& core, uint16_t port, int& error);
    void Stop();

    void PauseReading(bool paused) override;
    void DeadlineChanged() override;
    SendOutcome SendReply(std::span<const uint8_t> bytes, const ReplyRoute& route) override;

  protected:
    // A read of the listening socket failed (message 2017): the program ends.
    virtual void ReadFailed(int error) = 0;
    // The exchange timer could not be set (kSetTimerFailed): the program ends.
    virtual void TimerFailed(int error) = 0;

  private:
    void OnReadable();

    platform::loop::Loop& loop_;
    const ScaledClock& clock_;
    NetPrimerCore* core_ = nullptr;
    BootpSocket socket_;
    platform::loop::WatchId watch_ = platform::loop::kNoWatch;
};

}  // namespace netprimer
