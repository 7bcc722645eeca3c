// soundport-probe: a headless host of the audio control, for tests and
// people. It registers libSoundPort.so, creates the control by its ProgID
// through the component registry, and listens to a camera (or a recording),
// talks to a camera, or extracts recorded sound into a movie, printing every
// event as one line.
//
//   soundport-probe register <library> | unregister <library>
//   soundport-probe listen  <host> <port> [options] [--seconds N] [--out FILE.ul]
//   soundport-probe talk    <host> <port> [options] --clip FILE.ul
//   soundport-probe extract <host> <port> [options] --movie FILE.mov --from MS --to MS
// options: --user U --password P --priority N --camera ID --stream ID --range TEXT
//          --proxy HOST:PORT --library PATH (registered first)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "nvr/soundport/control/soundport_members.h"
#include "nvr/soundport/control/soundport_module.h"
#include "platform/component/component.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"
#include "platform/thread/dispatcher.h"

namespace {

using namespace platform::component;
using namespace soundport;

// Drives the audio control from the command line and turns the outcome into an exit status: 0
// done, 1 failed, 2 wrong use or no clip. main makes the control, connects the Printer, sets
// properties from the options, then starts one listening, talking or extracting session. It waits
// by pumping the dispatcher until the Printer's list of session events has grown far enough, and
// the same list decides the status at the end.
struct Printer : EventSink {
    // One entry per two-argument NoticeSession event, its numbers in order. main takes the first
    // as the kind of notice and a non-zero second as an error, apart from one pair allowed in an
    // extraction.
    std::vector<std::vector<int64_t>> sessions;
    void on_event(int32_t dispid, std::span<const Variant> args) override {
        static const std::map<int32_t, const char*> names = {
            {kEventNoticeSession, "NoticeSession"},         {kEventNoticePowerLevel, "NoticePowerLevel"},
            {kEventNoticeTimePacketReceived, "NoticeTimePacketReceived"},
            {kEventNoticeExtractSoundTime, "NoticeExtractSoundTime"}};
        auto it = names.find(dispid);
        std::printf("%s", it != names.end() ? it->second : "event");
        for (const auto& a : args) std::printf(" %lld", static_cast<long long>(a.integer().value_or(0)));
        std::printf("\n");
        // Flushed so that a program reading through a pipe sees each event as it happens.
        std::fflush(stdout);
        if (dispid == kEventNoticeSession && args.size() == 2)
            sessions.push_back({args[0].integer().value_or(0), args[1].integer().value_or(0)});
    }
};

// Returns 2 so that callers can end with it as the exit status.
int usage() {
    std::fprintf(stderr,
                 "usage: soundport-probe register|unregister <library>\n"
                 "       soundport-probe listen|talk|extract <host> <port> [--user U] [--password P]\n"
                 "         [--priority N] [--camera ID --stream ID --range TEXT] [--proxy HOST:PORT]\n"
                 "         [--library PATH] [--seconds N] [--out FILE.ul] [--clip FILE.ul]\n"
                 "         [--movie FILE.mov --from MS --to MS]\n");
    return 2;
}

int register_with(const std::string& path, bool on) {
    std::string why;
    const Result r = platform::component::register_library(path, !on, &why);
    // These two results are reported with the reason text; any other is printed as a code, and
    // whether it means success decides the status.
    if (r == kClassNotAvailable || r == kInvalidArgument) {
        std::fprintf(stderr, "soundport-probe: %s\n", why.c_str());
        return 1;
    }
    std::printf("%s 0x%08x\n", on ? "DllRegisterServer" : "DllUnregisterServer", unsigned(r));
    return succeeded(r) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string verb = argv[1];
    if (verb == "register" || verb == "unregister") return register_with(argv[2], verb == "register");
    if ((verb != "listen" && verb != "talk" && verb != "extract") || argc < 4) return usage();
    std::map<std::string, std::string> opt;
    // Options come in pairs after the port; the name is stored without its two dashes. A last name
    // with no value is ignored, and a repeated one keeps the later value.
    for (int k = 4; k + 1 < argc; k += 2) {
        if (std::strncmp(argv[k], "--", 2) != 0) return usage();
        opt[argv[k] + 2] = argv[k + 1];
    }
    // Done before the creation below, which finds the control through the registry.
    if (opt.count("library") && register_with(opt["library"], true) != 0) return 1;

    platform::thread::HeadlessDispatcher dispatcher;
    Instance control;
    std::string why;
    if (create_instance(platform::registry::Root::machine(), kSoundPortProgId, dispatcher, control, &why) != kOk) {
        std::fprintf(stderr, "soundport-probe: the control could not be created: %s\n", why.c_str());
        return 1;
    }
    Printer printer;
    uint32_t cookie = 0;
    (void)control->advise(&printer, &cookie);
    const auto put = [&](int32_t dispid, Variant v) { return control->invoke(dispid, InvokeKind::kPut, std::span(&v, 1), nullptr); };
    const auto text = [](const std::string& s) { return Variant::of_text(platform::text::utf8_to_utf16(s)); };
    // True only when the call itself succeeded and the method also returned true; on false the
    // verbs print error() before they give up.
    const auto call = [&](int32_t dispid, std::vector<Variant> args = {}) {
        Variant r;
        return control->invoke(dispid, InvokeKind::kMethod, args, &r) == kOk && r.b;
    };
    const auto error = [&] {
        Variant v;
        (void)control->invoke(kDispErrorCode, InvokeKind::kGet, {}, &v);
        return v.integer().value_or(0);
    };
    (void)put(kDispHost, text(argv[2]));
    (void)put(kDispPort, Variant::of_i32(std::atoi(argv[3])));
    // Properties are set only for options given, so the control keeps its own values for the
    // others.
    if (opt.count("user")) (void)put(kDispUser, text(opt["user"]));
    if (opt.count("password")) (void)put(kDispPasswd, text(opt["password"]));
    if (opt.count("priority")) (void)put(kDispPriority, Variant::of_i16(int16_t(std::atoi(opt["priority"].c_str()))));
    if (opt.count("camera")) (void)put(kDispCameraId, text(opt["camera"]));
    if (opt.count("stream")) (void)put(kDispStreamId, text(opt["stream"]));
    if (opt.count("range")) (void)put(kDispTimeRange, text(opt["range"]));
    if (opt.count("proxy")) {
        const std::string& p = opt["proxy"];
        // The last colon splits: proxy:8080 gives proxy and 8080. Without one, substr takes the
        // whole text and the port is left alone.
        const size_t colon = p.rfind(':');
        (void)put(kDispProxyHost, text(p.substr(0, colon)));
        if (colon != std::string::npos) (void)put(kDispProxyPort, Variant::of_i32(std::atoi(p.c_str() + colon + 1)));
    }
    // Asks for 20 ms of pumping at a time between checks. The final done() lets a condition met
    // just at the deadline count. done runs many times, and listening uses that to read sound.
    const auto pump_until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            (void)dispatcher.pump(std::chrono::milliseconds(20), done);
        return done();
    };
    // Waits for the n-th session event, then compares its first number. The && lets the element be
    // read only once the size is proven, since a time-out leaves the list short.
    const auto started = [&](int64_t ok, size_t n) {
        return pump_until([&] { return printer.sessions.size() >= n; }, std::chrono::seconds(60)) &&
               printer.sessions[n - 1][0] == ok;
    };
    // Fractions work: --seconds 0.5 gives 500 ms; without the option it is 3000.
    const std::chrono::milliseconds run(int(1000 * std::atof(opt.count("seconds") ? opt["seconds"].c_str() : "3")));
    int status = 0;
    if (verb == "listen") {
        // The comma prints the control's error code and then yields 1 as the status.
        if (!call(kDispStartReceivingSound)) return std::fprintf(stderr, "StartReceivingSound: %lld\n", (long long)error()), 1;
        if (!started(20, 1)) return 1;
        std::string heard;
        const auto end = std::chrono::steady_clock::now() + run;
        (void)pump_until([&] {
            // Every check of the condition also takes up to 800 bytes, so the sound is collected
            // while the dispatcher is pumped. The loop ends after the run time, or sooner when a
            // second session event arrives; the extra 5 s is only a backstop.
            uint8_t buf[800];
            int32_t n = 0;
            if (call(kDispGetSoundData, {Variant::of_bytes(buf, sizeof buf), Variant::of_i32(800), Variant::of_ref(&n)}))
                heard.append(reinterpret_cast<const char*>(buf), size_t(n));
            return std::chrono::steady_clock::now() >= end || printer.sessions.size() >= 2;
        }, run + std::chrono::seconds(5));
        int32_t recv = 0, sent = 0;
        if (call(kDispGetBitRate, {Variant::of_ref(&recv), Variant::of_ref(&sent)})) std::printf("bitrate %d\n", recv);
        if (opt.count("out")) std::ofstream(opt["out"], std::ios::binary) << heard;
        (void)call(kDispStopReceivingSound);
        (void)pump_until([&] { return printer.sessions.size() >= 2; }, std::chrono::seconds(30));
    } else if (verb == "talk") {
        std::ifstream in(opt["clip"], std::ios::binary);
        std::vector<uint8_t> clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A missing --clip, an unreadable file and an empty one all end here.
        if (clip.empty()) return std::fprintf(stderr, "soundport-probe: no clip\n"), 2;
        if (!call(kDispStartSendingSound)) return std::fprintf(stderr, "StartSendingSound: %lld\n", (long long)error()), 1;
        if (!started(30, 1)) return 1;
        if (!call(kDispPutSoundData, {Variant::of_bytes(clip.data(), clip.size()), Variant::of_i32(int32_t(clip.size()))}))
            return std::fprintf(stderr, "PutSoundData: %lld\n", (long long)error()), 1;
        // The clip plays at 8000 bytes a second; a second more for the camera.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(clip.size() / 8 + 1000);
        (void)pump_until([&] { return std::chrono::steady_clock::now() >= end || printer.sessions.size() >= 2; },
                         std::chrono::milliseconds(clip.size() / 8 + 5000));
        (void)call(kDispStopSendingSound);
        (void)pump_until([&] { return printer.sessions.size() >= 2; }, std::chrono::seconds(30));
    } else {
        // There is no separate wait for the start; up to 600 s may pass until two session events
        // have come. A missing --from or --to is taken as 0.
        if (!call(kDispStartExtractSound, {text(opt["movie"]), Variant::of_i64(std::atoll(opt["from"].c_str())),
                                           Variant::of_i64(std::atoll(opt["to"].c_str()))}))
            return std::fprintf(stderr, "StartExtractSound: %lld\n", (long long)error()), 1;
        (void)pump_until([&] { return printer.sessions.size() >= 2; }, std::chrono::seconds(600));
    }
    // A start that failed or was refused, or a session that ended with an error.
    for (const auto& s : printer.sessions)
        if (s[1] != 0 && !(s[0] == 22 && s[1] == 1 && verb == "extract")) status = 1;
    // Fewer than two session events means the end did not come in time, which fails even without
    // an error.
    if (printer.sessions.size() < 2) status = 1;
    return status;
}
