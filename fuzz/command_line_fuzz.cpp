// Fuzz target for the viewer's command line: the input, cut at NUL bytes, is
// the argument list. Parsing never reads past the counted characters, keeps
// its record's rules, and neither the log line nor the scrubbed arguments
// still hold a password value.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "nvr/viewer/shell/command_line.h"

using fuzz::check;

namespace {

bool all_stars(const std::u16string& s) {
    for (char16_t c : s)
        if (c != u'*') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"OperatorConsole"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    args.push_back(current);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const int argc = int(argv.size());

    const std::u16string line = JoinArguments(argc, argv.data());
    CUI_CommandLine o;
    ParseCommandLine(line, o, nullptr);
    check(o.window_width >= 0 && o.window_height >= 0, "window sizes are 0 or positive");
    check(!o.no_splash || o.HostGiven(), "no splash only with a host");
    check(o.uses_storage_server == 0 || o.uses_storage_server == 1, "storage-server flag is 0 or 1");
    check(o.camera_selector >= -1 && o.camera_selector <= 1 && o.event_log >= -1 && o.event_log <= 1 &&
              o.timeline >= -1 && o.timeline <= 1,
          "panel options are -1, 0 or 1");
    check(o.host.size() < kCommandLineMaxChars && o.password.size() < kCommandLineMaxChars,
          "values come from the counted characters");

    // Every password token of the log line shows the mask and nothing else.
    const std::u16string masked = MaskPasswords(line);
    CUI_CommandLine from_log;
    ParseCommandLine(masked, from_log, nullptr);
    check(all_stars(from_log.password), "the log line holds no password");

    ScrubPasswordArguments(argc, argv.data());
    CUI_CommandLine scrubbed;
    ParseCommandLine(JoinArguments(argc, argv.data()), scrubbed, nullptr);
    check(all_stars(scrubbed.password), "the argument bytes hold no password");
    return 0;
}
