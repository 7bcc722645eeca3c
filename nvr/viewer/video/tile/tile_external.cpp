/*
 * Builds the argument vectors and web addresses a video tile needs to open something outside the
 * viewer, and starts programs from such vectors. The command builders put each switch and its
 * value into one argument and pass the password through the hex encoding; the address builders
 * only join text. TileLaunch holds the two replaceable functions that act on the results, one for
 * a vector and one for an address. Nothing here waits for a started program to finish: a detached
 * thread collects its exit.
 */
#include "nvr/viewer/video/tile/tile_external.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "nvr/viewer/camera/kxc_web_page.h"
#include "nvr/viewer/foundation/nvr_tool_helper.h"
#include "platform/text/utf.h"
#include "platform/thread/thread.h"

// POSIX leaves this declaration to the program; handing it to the spawn calls gives the child the
// viewer's environment.
extern char** environ;

std::u16string EncodePasswordForViewer(std::u16string_view password) {
    return EncodePasswordHex(password);
}

std::vector<std::u16string> AdminViewerCommand(const std::u16string& program, const std::u16string& host,
                                               const std::u16string& video_port, const std::u16string& control_port,
                                               const std::u16string& port, const std::u16string& user,
                                               const std::u16string& password) {
    // One host serves all three switch pairs, while each pair has its own port. With no shell to
    // split the text, a user name with a space stays one argument.
    return {program,        u"-vh" + host, u"-vp" + video_port, u"-ch" + host, u"-cp" + control_port,
            u"-ah" + host,  u"-ap" + port, u"-user" + user,     u"-pwh" + EncodePasswordForViewer(password)};
}

std::vector<std::u16string> WatchDeskCommand(const std::u16string& folder, const std::u16string& host,
                                             const std::u16string& port, const std::u16string& user,
                                             const std::u16string& password, bool audio) {
    std::u16string program = folder;
    // An empty folder gets no separator, so the result is the bare program name and not a path
    // from the root.
    if (!program.empty() && program.back() != u'/' && program.back() != u'\\') program += u'/';
    program += u"WatchDesk.exe";
    std::vector<std::u16string> argv = {program, u"-hh" + host, u"-hp" + port};
    if (audio) {
        argv.push_back(u"-ah" + host);
        argv.push_back(u"-ap" + port);
    }
    argv.push_back(u"-user" + user);
    argv.push_back(u"-pwh" + EncodePasswordForViewer(password));
    return argv;
}

namespace {

// The Sony page's language folder by UI language id.
const char16_t* SonyLanguageFolder(uint32_t language) {
    // Ids match exactly: 1031 gives "/de", while another German id such as 2055 falls to "/en".
    switch (language) {
        case 1028: return u"/zh";
        case 1031: return u"/de";
        case 1034: return u"/es";
        case 1036: return u"/fr";
        case 1040: return u"/it";
        case 1041: return u"/ja";
        default: return u"/en";
    }
}

}  // namespace

std::u16string SonyWebPageUrl(const std::u16string& host, const std::u16string& port, uint32_t language) {
    return u"http://" + host + u":" + port + SonyLanguageFolder(language) + u"/OpsPage.html";
}

std::u16string SonySetupPageUrl(const std::u16string& host, const std::u16string& port, uint32_t language) {
    return u"http://" + host + u":" + port + SonyLanguageFolder(language) + u"/index.html";
}

uint32_t WebPageUiLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset, so the next name is tried.
        if (value == nullptr || *value == '\0') continue;
        // The language is what comes before the territory, the code set and the modifier.
        const std::string_view locale(value);
        std::string language(locale.substr(0, locale.find_first_of("_.@")));
        // The cast matters because tolower is undefined for a negative char other than EOF.
        for (char& c : language) c = char(std::tolower(static_cast<unsigned char>(c)));
        struct Known {
            const char* language;
            uint32_t id;
        };
        for (const Known& k : {Known{"zh", 1028}, Known{"de", 1031}, Known{"es", 1034}, Known{"fr", 1036},
                               Known{"it", 1040}, Known{"ja", 1041}})
            if (language == k.language) return k.id;
        // The first set variable decides even when its language is unknown: LC_ALL=C with
        // LANG=de_DE gives 1033, not 1031.
        return 1033;
    }
    return 1033;
}

std::u16string AxisWebPageUrl(const std::u16string& host, const std::u16string& port) {
    return u"http://" + host + u":" + port;
}

std::u16string CameraRootPageUrl(const std::u16string& host, const std::u16string& port) {
    return u"http://" + host + u":" + port + u"/";
}

bool StartProgramNoShell(const std::vector<std::u16string>& argv) {
    if (argv.empty() || argv[0].empty()) return false;
    std::vector<std::string> args;
    // Fill this vector completely before taking pointers below; a later push_back could move the
    // strings and leave those pointers dangling.
    for (const std::u16string& a : argv) args.push_back(platform::text::utf16_to_utf8(a));
    std::vector<char*> raw;
    for (std::string& a : args) raw.push_back(a.data());
    // The spawn calls find the end of the arguments by this null pointer.
    raw.push_back(nullptr);
    pid_t pid = 0;
    // A bare name is looked up on PATH; a path is started as it is.
    const int rc = args[0].find('/') == std::string::npos
                       ? posix_spawnp(&pid, args[0].c_str(), nullptr, nullptr, raw.data(), environ)
                       : posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, raw.data(), environ);
    // The spawn calls return the error number itself, so errno is not consulted.
    if (rc != 0) return false;
    // The program runs on its own; its exit is collected so that it leaves no zombie.
    platform::thread::named_thread("tile-reaper", [pid] { (void)waitpid(pid, nullptr, 0); }).detach();
    return true;
}

TileLaunchers& TileLaunch() {
    // Built on the first call and shared from then on; a function replaced through the returned
    // reference stays replaced until it is set back.
    static TileLaunchers launchers{
        StartProgramNoShell,
        [](const std::u16string& url) { return KXC_OpenWebPage(url); },
    };
    return launchers;
}
