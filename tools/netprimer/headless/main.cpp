// netprimer_headless: NetPrimer's exchange without windows. It lists the
// cameras it hears, tests an address with the ping, or gives one camera its
// address, credentials and settings through the same rules the dialogs
// apply, printing every row, progress text and message box as a line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "tools/netprimer/core/npr_checks.h"
#include "tools/netprimer/core/npr_exchange.h"
#include "tools/netprimer/core/npr_loop_host.h"
#include "tools/netprimer/core/npr_ping.h"
#include "tools/netprimer/core/npr_settings.h"
#include "tools/netprimer/core/npr_strings.h"

namespace {

using namespace netprimer;

// Runs one of three modes and reports through printed lines and the exit status. A ping returns
// before any socket or loop is set up; listing and setting both run the event loop, where core
// callbacks on Headless print rows and, for a setting, begin the exchange once the wanted camera
// is heard. Headless and the core refer to each other, so they must be attached before the host
// starts. Whichever callback finishes first fixes the exit status: 0 done, 1 setting not made, 3
// system failure; 2 is a command line that could not be parsed.
constexpr const char* kUsage =
    "usage: netprimer_headless [--port N] [--time-scale F] [--settings FILE] [--log FILE]\n"
    "         (--list MS | --ping ADDRESS |\n"
    "          --mac MAC --address A --user U --password P [--mask M] [--gateway G]\n"
    "          [--time-zone MINUTES] [--video N] [--wait MS])\n";

// The optional members tell "not given" from "given empty": without --mask or --gateway the
// dialog's default applies, while an empty --gateway unticks the gateway. An empty mac means the
// setting mode was not asked for.
struct Options {
    uint16_t port = kServerPort;
    double time_scale = 1.0;
    std::string settings;
    std::string log;
    std::optional<long> list_ms;
    std::optional<std::string> ping;
    std::string mac, address, user, password;
    std::optional<std::string> mask, gateway;
    std::optional<int32_t> time_zone, video;
    long wait_ms = 60000;
};

const char* IconName(Icon icon) {
    switch (icon) {
        case Icon::kInformation: return "information";
        case Icon::kWarning: return "warning";
        case Icon::kError: return "error";
        default: return "none";
    }
}

// CR LF pairs go first, so each becomes a single space; replacing bare LFs first would leave stray
// CRs behind. "a\r\nb\nc" becomes "a b c".
std::string OneLine(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, " ");
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

void PrintBox(uint32_t id, Icon icon, const std::string& insert = {}) {
    std::printf("box %u %s: %s\n", unsigned(id), IconName(icon), OneLine(FormatMessage(id, insert)).c_str());
    std::fflush(stdout);
}

// Holds references to main's loop, clock, options and settings, so all of them must outlive it.
// The core is attached afterwards because its constructor needs this host.
class Headless final : public LoopHost {
  public:
    Headless(platform::loop::Loop& loop, const ScaledClock& clock, const Options& o, const Settings& settings,
             PingMode ping_mode)
        : LoopHost(loop, clock), loop_(loop), clock_(clock), o_(o), settings_(settings), ping_mode_(ping_mode) {}

    void Attach(NetPrimerCore& core) { core_ = &core; }
    int exit_code() const { return exit_code_; }

    // May be called when nothing visible has changed, so each row's text is compared with the last
    // one printed for its MAC and repeats are dropped. The camera named by --mac starts the
    // exchange here, after its row has been printed.
    void RowsChanged() override {
        for (const CameraRow& r : core_->cameras().rows()) {
            char line[256];
            std::snprintf(line, sizeof line, "row %s %s %s state=%d extended=%d video=%d mask=%s router=%s",
                          r.mac_text.c_str(), r.address_text.c_str(), r.model.c_str(), int(r.address_state),
                          int(r.extended_support), int(r.video_signal), r.mask_text.c_str(), r.router_text.c_str());
            std::string& shown = printed_[r.mac_text];
            if (shown == line) continue;
            shown = line;
            std::printf("%s\n", line);
        }
        std::fflush(stdout);
        // Without the started_ test, every later row update would begin the setting again, even
        // while the exchange is running.
        if (!o_.mac.empty() && !started_) {
            if (const CameraRow* row = core_->cameras().Find(o_.mac)) Begin(*row);
        }
    }
    void ProgressText(uint32_t id) override {
        std::printf("progress %u: %s\n", unsigned(id), OneLine(Strings().get(id)).c_str());
        std::fflush(stdout);
    }
    void CloseProgress() override { std::printf("progress closed\n"); }
    void ShowMessage(uint32_t id, Icon icon) override {
        PrintBox(id, icon);
        // Remembered for GiveMainWindowBack. Boxes that Begin prints itself bypass this, since
        // those paths set their exit status directly.
        last_box_ = id;
    }
    // Success is judged by the last box shown, so the rebooting box has to come before this call.
    // A failure box may still follow it, as with the reply time-out, because the status is then
    // already 1.
    void GiveMainWindowBack() override {
        std::printf("exchange ended\n");
        Finish(last_box_ == kStrRebooting ? 0 : 1);
    }
    void EndProgram(const std::string& text) override {
        std::printf("end: %s\n", text.c_str());
        Finish(3);
    }
    void ReadFailed(int error) override {
        PrintBox(kStrRecvError, Icon::kError);
        std::fprintf(stderr, "netprimer_headless: recvmsg: %s\n", std::strerror(error));
        Finish(3);
    }
    void TimerFailed(int error) override {
        std::printf("end: %s\n", kSetTimerFailed);
        std::fprintf(stderr, "netprimer_headless: timer: %s\n", std::strerror(error));
        Finish(3);
    }
    // The first code wins; later calls only flush and stop the loop again. -1 marks that no result
    // has been set yet.
    void Finish(int code) {
        if (exit_code_ < 0) exit_code_ = code;
        std::fflush(stdout);
        loop_.stop();
    }

  private:
    // "Initial setting..." on the camera's row, its dialog filled from the
    // command line, and OK.
    void Begin(const CameraRow& camera) {
        started_ = true;
        switch (StartInitialSetting(camera, core_->cameras())) {
            case StartAction::kNothing:
                std::printf("not started: the camera counts as configured\n");
                return Finish(1);
            case StartAction::kAlreadyChanged:
                PrintBox(kStrAlreadyChanged, Icon::kWarning);
                return Finish(1);
            case StartAction::kSimpleDialog:
            case StartAction::kExtendedDialog: break;
        }
        DialogFields f;
        f.extended = camera.extended_support != 0;
        f.user = o_.user;
        f.password = o_.password;
        f.address = o_.address;
        if (f.extended) {
            const ExtendedDefaults d = ExtendedDialogDefaults(settings_, camera);
            f.mask = o_.mask.value_or(d.mask);
            // A given gateway ticks the box unless it is empty; only an absent option falls back
            // to the default tick.
            f.gateway_ticked = o_.gateway ? !o_.gateway->empty() : d.gateway_ticked;
            f.gateway = o_.gateway.value_or(d.gateway);
            const TimeZoneList zones = LoadTimeZoneList(settings_, core_->remembered_time_zone(), PcTimeZoneBias());
            // An empty zone list leaves the field unset. A --time-zone value then replaces the
            // list's choice without being looked up in the list.
            if (!zones.entries.empty()) f.time_zone = zones.entries[zones.selected].value;
            if (o_.time_zone) f.time_zone = o_.time_zone;
            const VideoSignalList videos = LoadVideoSignalList(settings_, camera.video_signal);
            // The list index counts from 0 and the signal value from 1, so selected index 1 gives
            // signal 2.
            if (videos.selected) f.video_signal = int32_t(*videos.selected + 1);
            // -1 means the camera reported no video signal; --video is then ignored.
            if (o_.video && camera.video_signal != -1) f.video_signal = o_.video;
        }
        std::printf("dialog %d\n", f.extended ? 115 : 103);
        const OkButtonState ok = UpdateOkButton(f, camera);
        if (!ok.enabled) {
            if (ok.credentials_too_long) PrintBox(kStrCredentialsTooLong, Icon::kWarning);
            std::printf("not started: OK stays disabled\n");
            return Finish(1);
        }
        if (WasAddressSetByDhcp(core_->cameras(), camera.mac_text)) {
            PrintBox(kStrSetByDhcp, Icon::kWarning);
            return Finish(1);
        }
        if (const CheckOutcome c = CheckDialogAddress(f); c.message != 0) {
            PrintBox(c.message, Icon::kWarning, c.insert);
            return Finish(1);
        }
        const ExchangeRequest request = CollectRequest(f, camera, settings_);
        // The ping comes last because it blocks: the loop handles nothing until it returns. Its
        // waits are shortened by the time scale, like the exchange's own timers.
        if (PingWanted(f, camera)) {
            ProgressText(kStrConfirmingAddress);
            PingTiming timing;
            timing.reply_timeout = ScaledMs(timing.reply_timeout);
            timing.pause = ScaledMs(timing.pause);
            if (PingAddress(f.address, ping_mode_, timing)) {
                PrintBox(kStrAddressInUse, Icon::kWarning, f.address);
                return Finish(1);
            }
        }
        if (!core_->StartExchange(request)) {
            std::printf("not started: the exchange refused the values\n");
            return Finish(1);
        }
        ProgressText(kStrPreparing);
    }

    std::chrono::milliseconds ScaledMs(std::chrono::milliseconds real) const {
        // At factor 5, 1000 ms becomes 200 ms. The floor of 1 ms keeps a large factor from
        // rounding the wait down to zero.
        return std::chrono::milliseconds(std::max<long>(1, long(double(real.count()) / clock_.factor())));
    }

    platform::loop::Loop& loop_;
    const ScaledClock& clock_;
    const Options& o_;
    const Settings& settings_;
    const PingMode ping_mode_;
    NetPrimerCore* core_ = nullptr;
    std::map<std::string, std::string> printed_;
    bool started_ = false;
    uint32_t last_box_ = 0;
    int exit_code_ = -1;
};

// Every option takes a value, so arguments are read in pairs and a trailing option without one
// fails. Numbers must be consumed to their last character: "67x" is refused as a port.
bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        char* end = nullptr;
        if (a == "--port") {
            const long p = std::strtol(v, &end, 10);
            if (*end != 0 || p < 1 || p > 65535) return false;
            o.port = uint16_t(p);
        } else if (a == "--time-scale") {
            o.time_scale = std::strtod(v, &end);
            // Written as a negated comparison so that NaN is refused along with zero and negative
            // factors.
            if (*end != 0 || !(o.time_scale > 0)) return false;
        } else if (a == "--settings") {
            o.settings = v;
        } else if (a == "--log") {
            o.log = v;
        } else if (a == "--list") {
            o.list_ms = std::strtol(v, &end, 10);
            if (*end != 0 || *o.list_ms < 0) return false;
        } else if (a == "--wait") {
            o.wait_ms = std::strtol(v, &end, 10);
            if (*end != 0 || o.wait_ms < 0) return false;
        } else if (a == "--ping") {
            o.ping = v;
        } else if (a == "--mac") {
            o.mac = v;
        } else if (a == "--address") {
            o.address = v;
        } else if (a == "--user") {
            o.user = v;
        } else if (a == "--password") {
            o.password = v;
        } else if (a == "--mask") {
            o.mask = v;
        } else if (a == "--gateway") {
            o.gateway = v;
        } else if (a == "--time-zone") {
            o.time_zone = int32_t(std::strtol(v, &end, 10));
            if (*end != 0) return false;
        } else if (a == "--video") {
            o.video = int32_t(std::strtol(v, &end, 10));
            if (*end != 0) return false;
        } else {
            return false;
        }
    }
    // Exactly one mode must be chosen; none, or two together, fails.
    const int modes = int(o.list_ms.has_value()) + int(o.ping.has_value()) + int(!o.mac.empty());
    return modes == 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The ICMP test is looked for once at start; without it every address counts as free.
    const PingMode ping_mode = DetectPingMode();
    if (ping_mode == PingMode::kNone) PrintBox(kStrNoIcmp, Icon::kWarning);
    if (o.ping) {
        PingTiming timing;
        timing.reply_timeout = std::chrono::milliseconds(std::max<long>(1, long(1000 / o.time_scale)));
        timing.pause = timing.reply_timeout;
        // Indexed by the PingMode value, so the names must stay in the order of its enumerators.
        static constexpr const char* kModes[] = {"datagram", "raw", "none"};
        std::printf("ping %s %s: %s\n", kModes[int(ping_mode)], o.ping->c_str(),
                    PingAddress(*o.ping, ping_mode, timing) ? "in use" : "free");
        return 0;
    }

    char self[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it. On failure
    // the program path stays empty.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::filesystem::path program = n > 0 ? std::filesystem::path(self).parent_path() / "NetPrimer" : "";
    const Settings settings =
        Settings::Load(o.settings.empty() ? FindSettingsFile(program) : std::filesystem::path(o.settings));

    auto loop = platform::loop::Loop::create();
    if (!loop) {
        std::fprintf(stderr, "netprimer_headless: event loop: %s\n", std::strerror(errno));
        return 3;
    }
    ScaledClock clock(o.time_scale);
    char host_name[256] = {};
    (void)::gethostname(host_name, sizeof host_name - 1);
    Headless host(*loop, clock, o, settings, ping_mode);
    NetPrimerCore core(host, clock, host_name);
    host.Attach(core);
    // --log only chooses where the packet log goes. Whether one is written depends on the settings
    // alone.
    if (settings.LogEnabled())
        core.SetPacketLog(std::make_unique<PacketLog>(
            o.log.empty() ? DefaultPacketLogPath() : std::filesystem::path(o.log), clock));

    int error = 0;
    // Start returns 0 on success, otherwise the id of the message to show, with the system's
    // reason in error. A port already taken gives box 2008 and status 3.
    if (const uint32_t m = host.Start(core, o.port, error)) {
        PrintBox(m, Icon::kError);
        std::fprintf(stderr, "netprimer_headless: port %u: %s\n", unsigned(o.port), std::strerror(error));
        return 3;
    }
    constexpr platform::loop::TimerId kEndTimer = 1;
    // This limit is passed to the loop in real milliseconds, undivided by --time-scale, unlike the
    // exchange's timers. A limit of 0 is raised to 1 ms below.
    const long end_ms = o.list_ms ? *o.list_ms : o.wait_ms;
    (void)loop->set_timer(
        kEndTimer, std::chrono::milliseconds(std::max<long>(1, end_ms)),
        [&](platform::loop::TimerId) {
            if (o.list_ms) return host.Finish(0);
            // An exchange still running when the wait is over is left to end by itself, so --wait
            // limits only how long the camera may take to be heard.
            if (!core.exchange_running()) {
                std::printf("not started: the camera was not heard\n");
                host.Finish(1);
            }
        },
        platform::loop::TimerMode::kOnce);
    if (loop->run() != 0) return 3;
    loop->kill_timer(kEndTimer);
    host.Stop();
    // A loop that stopped without Finish being called leaves -1, which is reported as 0.
    return host.exit_code() < 0 ? 0 : host.exit_code();
}
