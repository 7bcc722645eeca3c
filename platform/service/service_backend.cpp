// The configuration tool's service backends: systemd, the supervisor script
// and the fake.
#include "platform/service/service_backend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/fs/data_root.h"
#include "platform/service/control.h"

namespace platform::service {
namespace {

// Services are queried, started and stopped through systemctl, through a supervisor script, or
// through a fake that answers from a map and records the calls. A query fills one entry per
// requested name, in the same order; entries start out default-constructed, and a service that the
// answer does not mention keeps that value. The two real backends run a bounded command and do not
// wait for a start or stop to finish, so a later query shows the outcome. The factory at the end
// chooses between them and, for the supervisor, locates the script or keeps the reason why none
// was found.
std::vector<ServiceStatus> none_found(size_t n) {
    return std::vector<ServiceStatus>(n);
}

std::string unit_of(const std::string& name) {
    // A name with a dot anywhere is taken as a full unit name: "web" becomes "web.service", while
    // "web.socket" stays.
    return name.find('.') == std::string::npos ? name + ".service" : name;
}

// Runs a bounded command; a non-zero exit is an error.
std::error_code call(const std::vector<std::string>& argv, std::chrono::milliseconds bound, std::string& output) {
    int code = 0;
    if (auto ec = run_command(argv, code, output, bound)) return ec;
    if (code != 0) return std::make_error_code(std::errc::state_not_recoverable);
    return {};
}

// The results are views into the text, which must outlive them. Blank lines are kept, because the
// systemctl parser uses them as separators, but a final line end adds none: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

}  // namespace

std::vector<ServiceStatus> parse_systemctl_show(std::string_view text, const std::vector<std::string>& names) {
    std::vector<ServiceStatus> out = none_found(names.size());
    std::string id, load, active, user;
    // Closes the block of one unit: its fields are matched by Id rather than by position, written
    // to each slot that asked for that unit, and cleared for the next block.
    auto flush = [&] {
        if (id.empty()) return;
        for (size_t i = 0; i < names.size(); ++i) {
            if (unit_of(names[i]) != id) continue;
            ServiceStatus s;
            // A block without a LoadState counts as not found, whatever its other fields say.
            if (load == "not-found" || load.empty()) {
                s.state = kServiceNotFound;
            } else if (active == "active" || active == "reloading") {
                s.state = kServiceRunning;
            } else if (active == "activating") {
                s.state = kServiceStartPending;
            } else if (active == "deactivating") {
                s.state = kServiceStopPending;
            } else if (active == "inactive" || active == "failed") {
                // A failed unit is reported as stopped; there is no separate state for it here.
                s.state = kServiceStopped;
            }
            // An explicit root and an unset User come out the same, as an empty string.
            s.user = user == "root" ? "" : user;
            out[i] = s;
        }
        id.clear(), load.clear(), active.clear(), user.clear();
    };
    for (std::string_view line : lines_of(text)) {
        if (line.empty()) {
            flush();
            continue;
        }
        // The split is at the first '=', so a value may contain more of them.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        const std::string value(line.substr(eq + 1));
        if (key == "Id") id = value;
        if (key == "LoadState") load = value;
        if (key == "ActiveState") active = value;
        if (key == "User") user = value;
    }
    // The last block has no blank line after it, so it is closed here.
    flush();
    return out;
}

std::error_code SystemdBackend::query(const std::vector<std::string>& names, std::vector<ServiceStatus>& out) {
    // Done before the command runs, so the result has the right size even when an error is
    // returned.
    out = none_found(names.size());
    std::vector<std::string> argv{systemctl, "show", "-p", "Id,LoadState,ActiveState,SubState,User"};
    for (const auto& n : names) argv.push_back(unit_of(n));
    std::string output;
    if (auto ec = call(argv, bound, output)) return ec;
    out = parse_systemctl_show(output, names);
    return {};
}

std::error_code SystemdBackend::start(const std::string& name) {
    std::string output;
    // With --no-block systemctl returns once the job is queued, so success does not mean that the
    // service is up.
    return call({systemctl, "start", "--no-block", unit_of(name)}, bound, output);
}

std::error_code SystemdBackend::stop(const std::string& name) {
    std::string output;
    return call({systemctl, "stop", "--no-block", unit_of(name)}, bound, output);
}

std::vector<ServiceStatus> parse_supervisor_status(std::string_view text, const std::vector<std::string>& names) {
    std::vector<ServiceStatus> out = none_found(names.size());
    for (std::string_view line : lines_of(text)) {
        // Each line is a name, one space and a state word, such as "web running". The whole rest
        // of the line has to match, so "web running 12" would give not found.
        const size_t sp = line.find(' ');
        if (sp == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, sp);
        const std::string_view word = line.substr(sp + 1);
        int state = kServiceNotFound;
        if (word == "running") state = kServiceRunning;
        if (word == "stopped") state = kServiceStopped;
        if (word == "starting") state = kServiceStartPending;
        if (word == "stopping") state = kServiceStopPending;
        // A service listed twice ends up with the state of its later line.
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) out[i].state = state;
    }
    return out;
}

std::error_code SupervisorBackend::query(const std::vector<std::string>& names, std::vector<ServiceStatus>& out) {
    out = none_found(names.size());
    if (script.empty()) {
        // The reason recorded when the script was searched for becomes the problem text.
        problem_ = missing;
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    std::string output;
    // Exit 3 (not everything runs) still lists every service.
    int code = 0;
    if (auto ec = run_command({script, "status", "--services", "--daz-root", daz_root}, code, output, bound)) {
        problem_ = script + " status: " + ec.message();
        return ec;
    }
    // The script's own words on what is absent, without its name before them.
    problem_.clear();
    // Several such lines are joined with line ends. They are collected before the exit status is
    // looked at, so the problem text may be filled even when the query succeeds.
    for (std::string_view line : lines_of(output)) {
        constexpr std::string_view kSaid = "nvr-server: ";
        if (line.substr(0, kSaid.size()) != kSaid) continue;
        if (!problem_.empty()) problem_ += "\n";
        problem_ += std::string(line.substr(kSaid.size()));
    }
    if (code != 0 && code != 3) {
        if (problem_.empty()) problem_ = script + " status ended with " + std::to_string(code);
        return std::make_error_code(std::errc::state_not_recoverable);
    }
    out = parse_supervisor_status(output, names);
    return {};
}

std::error_code SupervisorBackend::start(const std::string& name) {
    if (script.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::string output;
    // The --no-wait option leaves the outcome to a later query; a non-zero exit of the script
    // itself is still an error.
    return call({script, "start", "--service", name, "--no-wait", "--daz-root", daz_root}, bound, output);
}

std::error_code SupervisorBackend::stop(const std::string& name) {
    if (script.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::string output;
    return call({script, "stop", "--service", name, "--no-wait", "--daz-root", daz_root}, bound, output);
}

namespace {

constexpr const char* kScriptName = "nvr-server.sh";

// A file this account may trust (to read a script's name from, or to run): a
// regular file of this account or root that no one else may change.
bool trusted(const std::filesystem::path& p, bool executable) {
    struct stat st{};
    // stat follows links, so owner and mode are those of the target.
    if (::stat(p.c_str(), &st) != 0) return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
    // Mode 0644 passes this check and 0664 does not.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
    if (executable) return S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    return S_ISREG(st.st_mode);
}

bool runnable(const std::filesystem::path& p) {
    std::error_code ec;
    // The error_code overload makes a path that cannot be examined come out as false instead of
    // throwing.
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// server_script= of the server's run/nvr-server.conf; empty when absent.
std::string conf_script(const std::filesystem::path& conf) {
    std::ifstream in(conf);
    std::string line;
    // The first matching line wins, and 14 is the length of "server_script=". A file that cannot
    // be opened gives no lines and so an empty name.
    while (std::getline(in, line))
        if (line.rfind("server_script=", 0) == 0) return line.substr(14);
    return {};
}

}  // namespace

// The search goes from the program's folder to the path named in the configuration and then to
// PATH, and the first hit ends it. Each step that fails adds its reason to a list, which is
// written to `why` only when nothing was found.
std::string find_supervisor_script(const std::filesystem::path& daz_root, const std::filesystem::path& program_folder,
                                   std::string* why) {
    std::vector<std::string> looked;
    if (!program_folder.empty()) {
        const std::filesystem::path beside = program_folder / kScriptName;
        if (runnable(beside)) return beside.string();
        looked.push_back("not beside the program (" + program_folder.string() + ")");
    }
    const std::filesystem::path conf = daz_root / "run" / "nvr-server.conf";
    // The configuration is read only if it passes the owner and mode check; otherwise it counts as
    // naming nothing.
    const std::string named = trusted(conf, false) ? conf_script(conf) : std::string();
    const std::filesystem::path named_path(named);
    // The named path must be absolute, end in the expected file name and pass the same check with
    // execute permission. If not, the search goes on with PATH.
    if (!named.empty() && named_path.is_absolute() && named_path.filename() == kScriptName &&
        trusted(named_path, true))
        return named;
    if (named.empty()) {
        std::error_code ec;
        // This wording covers both a file without the setting and one that was not read because of
        // its owner or mode.
        looked.push_back(std::filesystem::exists(conf, ec) ? conf.string() + " names none this account may run"
                                                           : "no " + conf.string());
    } else {
        looked.push_back(named + " (named in " + conf.string() + ") is not a script this account may run");
    }
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string_view dir = rest.substr(0, colon);
            // Empty and relative entries are passed over, so the result does not depend on the
            // current folder: of ":bin:/usr/bin" only /usr/bin is tried.
            if (!dir.empty() && dir.front() == '/') {
                const std::filesystem::path candidate = std::filesystem::path(dir) / kScriptName;
                if (runnable(candidate)) return candidate.string();
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    looked.push_back("not on PATH");
    if (why) {
        *why = std::string("The server's supervisor ") + kScriptName + " was not found: ";
        for (size_t i = 0; i < looked.size(); ++i) *why += (i ? "; " : "") + looked[i];
        *why += ".";
    }
    return {};
}

std::error_code FakeServiceBackend::query(const std::vector<std::string>& names, std::vector<ServiceStatus>& out) {
    out = none_found(names.size());
    // The preset error comes back after `out` is sized, as in the real backends.
    if (query_error) return query_error;
    for (size_t i = 0; i < names.size(); ++i) {
        // Names are looked up as given, without adding ".service".
        auto it = states.find(names[i]);
        if (it != states.end()) out[i] = it->second;
    }
    return {};
}

std::error_code FakeServiceBackend::start(const std::string& name) {
    // Only the call is recorded, as in "start web"; the states stay as they were until the map is
    // changed.
    calls.push_back("start " + name);
    return {};
}

std::error_code FakeServiceBackend::stop(const std::string& name) {
    calls.push_back("stop " + name);
    return {};
}

std::unique_ptr<ServiceBackend> make_service_backend() {
    const char* forced = std::getenv("NVR_SERVICE_BACKEND");
    const std::string which = forced ? forced : "";
    // An empty variable counts as unset and leaves the choice to whether systemd runs. A value
    // other than "systemd" selects the supervisor even where systemd runs.
    if (which == "systemd" || (which.empty() && ServiceManager().systemd_running())) {
        return std::make_unique<SystemdBackend>();
    }
    auto s = std::make_unique<SupervisorBackend>();
    s->daz_root = platform::fs::data_root().string();
    // A script named here replaces the search.
    if (const char* script = std::getenv("NVR_SERVER_SCRIPT"); script && *script) {
        s->script = script;
    } else {
        std::error_code ec;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        // If the program's own path cannot be read, the empty folder makes the search skip its
        // first step. A failed search leaves the script empty and its reason in `missing`, which
        // query reports later.
        s->script = find_supervisor_script(s->daz_root, ec ? std::filesystem::path() : self.parent_path(), &s->missing);
    }
    return s;
}

}  // namespace platform::service
