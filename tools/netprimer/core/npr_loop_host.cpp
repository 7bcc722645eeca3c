// The core's host on a platform/loop event loop.
#include "tools/netprimer/core/npr_loop_host.h"

#include <cerrno>
#include <cmath>

#include "tools/netprimer/core/npr_strings.h"

namespace netprimer {

// Connects the core to an event loop: a watch on the listening socket feeds it datagrams, and a
// single one-shot timer drives its deadlines. ScaledClock lets the core's time run faster or
// slower than real time, so waits are converted back before the timer is set. Start must come
// before datagrams or timers can reach the core, and Stop undoes it. A factor that is not positive
// counts as 1.
ScaledClock::ScaledClock(double factor)
    : factor_(factor > 0 ? factor : 1.0), origin_(std::chrono::steady_clock::now()) {}

platform::clock::MonoTime ScaledClock::monotonic_now() const {
    const auto real = std::chrono::steady_clock::now() - origin_;
    // With factor 20, 3 s of real time since the origin read as 60 s.
    return origin_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(real * factor_);
}

platform::clock::WallTime ScaledClock::wall_now() const { return platform::clock::real_clock().wall_now(); }

std::chrono::milliseconds ScaledClock::RealWait(platform::clock::MonoTime when) const {
    const auto left = when - monotonic_now();
    if (left.count() <= 0) return std::chrono::milliseconds{0};
    // Dividing turns scaled time back into real time: 3000 ms left at factor 7 are 428.57 ms,
    // rounded up to 429.
    return std::chrono::ceil<std::chrono::milliseconds>(left / factor_);
}

LoopHost::LoopHost(platform::loop::Loop& loop, const ScaledClock& clock) : loop_(loop), clock_(clock) {}

LoopHost::~LoopHost() { Stop(); }

uint32_t LoopHost::Start(NetPrimerCore& core, uint16_t port, int& error) {
    core_ = &core;
    if (const uint32_t m = socket_.Open(port, error)) return m;
    watch_ = loop_.add_watch(socket_.fd(), platform::loop::kReadable, [this](int, uint32_t) { OnReadable(); });
    if (watch_ == platform::loop::kNoWatch) {
        // errno is saved before the socket is closed, since closing may overwrite it.
        error = errno;
        socket_.Close();
        return kStrNotifyError;
    }
    return 0;
}

void LoopHost::Stop() {
    // The watch goes before its descriptor is closed. Resetting it lets the destructor call Stop
    // again and turns a later PauseReading into a no-op.
    if (watch_ != platform::loop::kNoWatch) loop_.remove_watch(watch_);
    watch_ = platform::loop::kNoWatch;
    loop_.kill_timer(kExchangeTimerId);
    socket_.Close();
}

void LoopHost::PauseReading(bool paused) {
    if (watch_ != platform::loop::kNoWatch)
        (void)loop_.modify_watch(watch_, paused ? 0u : platform::loop::kReadable);
}

void LoopHost::DeadlineChanged() {
    // Before Start there is no core, which is treated like having no deadline.
    const auto deadline = core_ ? core_->NextDeadline() : std::nullopt;
    if (!deadline) {
        loop_.kill_timer(kExchangeTimerId);
        return;
    }
    // Rounded up, so that the core finds its deadline passed when called.
    const auto wait = std::max(clock_.RealWait(*deadline), platform::loop::kLoopTimerMinimum);
    if (!loop_.set_timer(kExchangeTimerId, wait, [this](platform::loop::TimerId) { core_->OnTimer(); },
                         platform::loop::TimerMode::kOnce))
        TimerFailed(errno);  // no timer: the exchange could never end
}

SendOutcome LoopHost::SendReply(std::span<const uint8_t> bytes, const ReplyRoute& route) {
    return SendBroadcastReply(bytes, route);
}

void LoopHost::OnReadable() {
    Datagram d;
    int error = 0;
    const int r = socket_.Read(d, error);
    // A read error ends the watch, timer and socket before it is reported; a result of 0 leaves
    // nothing to hand to the core.
    if (r < 0) {
        Stop();
        ReadFailed(error);
        return;
    }
    if (r > 0) core_->OnPacketReceived(d);
}

}  // namespace netprimer
