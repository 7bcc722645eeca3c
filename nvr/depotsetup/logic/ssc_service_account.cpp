// Service accounts as systemd drop-ins.
#include "nvr/depotsetup/logic/ssc_service_account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "nvr/depotsetup/core/ssc_services.h"
#include "nvr/depotsetup/logic/ssc_strings.h"
#include "platform/fs/data_root.h"
#include "platform/fs/file_io.h"
#include "platform/service/control.h"
#include "platform/service/unit.h"
#include "platform/text/ascii.h"
#include "platform/text/utf.h"

using platform::text::ascii_iequal;

namespace {

using namespace platform::ui;

// systemd merges the .conf files of a unit's .d folder into the unit, so the engine's own unit
// file stays untouched.
constexpr std::string_view kDropInName = "account.conf";

// A plain account name: what may go into User= unquoted.
bool plain_account(std::string_view name) {
    // The empty test also guards name[0] below. "rec_1" passes, while "Rec", "1rec" and a name
    // with a space or line break are refused, so the text written after User= stays one word on
    // one line.
    if (name.empty() || name.size() > 32) return false;
    if (!((name[0] >= 'a' && name[0] <= 'z') || name[0] == '_')) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// Drops the Windows notation for an account of this computer: .\nvr becomes nvr. A prefix
// elsewhere in the name is left alone.
std::string strip_prefix(std::string name) {
    if (name.rfind(".\\", 0) == 0) name.erase(0, 2);
    return name;
}

// The program goes in front of the arguments, which makes args[1] the verb named in the log line;
// callers must therefore pass at least one argument. A command that could not be run and one that
// ended with a non-zero code both give false, but just the first is logged.
bool systemctl(const SSC_AccountEnv& env, std::vector<std::string> args) {
    args.insert(args.begin(), env.systemctl);
    int code = -1;
    std::string out;
    if (auto ec = platform::service::run_command(args, code, out, env.bound)) {
        std::fprintf(stderr, "DepotSetup: %s: %s\n", args[1].c_str(), ec.message().c_str());
        return false;
    }
    return code == 0;
}

// Writes (or, for LocalSystem, removes) one engine's drop-in, then reloads.
bool set_account(const SSC_AccountEnv& env, std::string_view service, const std::string& account) {
    const auto path = SSC_AccountDropIn(env, service);
    std::error_code ec;
    // The comparison is exact, so callers must pass kSscLocalSystem in its own spelling;
    // SSC_SetServiceAccount sees to that.
    if (account == kSscLocalSystem) {
        // Removing a file that does not exist is no error, so setting LocalSystem twice succeeds.
        std::filesystem::remove(path, ec);
        if (ec) return false;
    } else {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return false;
        if (platform::fs::write_file_atomic(path, "[Service]\nUser=" + account + "\n", 0644)) return false;
    }
    // systemd keeps the units it has loaded; without the reload the next start would still use the
    // former account. If the reload fails, the drop-in on disk is already changed although the
    // result is false.
    return systemctl(env, {"daemon-reload"});
}

SSC_Check message(int id, SSC_Field focus = SSC_Field::None) {
    SSC_Check c;
    c.message = id, c.focus = focus, c.style = MB_OK;
    return c;
}

void show(int id) {
    ui_services().message_box(ui_services().load_string(uint32_t(id)), kSscAppName, MB_OK);
}

}  // namespace

std::filesystem::path SSC_AccountDropIn(const SSC_AccountEnv& env, std::string_view service) {
    return platform::service::unit_dir(env.unit_dir) / (std::string(service) + ".service.d") / kDropInName;
}

std::string SSC_GetCurrentAccount(const SSC_AccountEnv& env, bool& local_system) {
    std::string account;
    local_system = false;
    // The recording engine comes last, so its account is the one left in the variable when both
    // engines have one. A drop-in that is absent, unreadable or without User= ends the loop with
    // LocalSystem.
    for (SSC_Service s : {kSscAccessEngine, kSscRecordingEngine}) {
        std::string text;
        if (platform::fs::read_file(SSC_AccountDropIn(env, kSscServiceNames[s]), text, 4096)) text.clear();
        const size_t at = text.find("User=");
        if (at == std::string::npos) {
            local_system = true;
            return kSscLocalSystem;
        }
        // In "[Service]\nUser=nvr\n" User= is at 10 and the line break at 18, so 18 - 10 - 5 = 3
        // characters from 15 give "nvr". Without a line break the count is huge and substr takes
        // the rest.
        account = text.substr(at + 5, text.find('\n', at) - at - 5);
    }
    return account;
}

bool SSC_IsLocalAdministrator(std::string_view account) {
    const std::string name = strip_prefix(std::string(account));
    const passwd* pw = ::getpwnam(name.c_str());
    if (!pw) return false;
    if (pw->pw_uid == 0) return true;
    struct stat st {};
    if (::stat(platform::fs::data_dir(platform::fs::DataDir::Conf).c_str(), &st) != 0) return false;
    if (pw->pw_gid == st.st_gid) return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // With too small a buffer getgrouplist returns -1 and puts the needed number into count, so a
    // second call with the resized vector gets the full list.
    if (::getgrouplist(name.c_str(), pw->pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (::getgrouplist(name.c_str(), pw->pw_gid, groups.data(), &count) < 0) return false;
    }
    // Cuts the vector to the groups really returned. The unused entries are zero, which is root's
    // group id, and would match if conf/ belonged to that group.
    groups.resize(size_t(count));
    return std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
}

// A failure leaves the drop-ins as far as they were written; nothing is rolled back here.
// SSC_ApplyServiceAccount does that by calling this again with LocalSystem.
int SSC_SetServiceAccount(const SSC_AccountEnv& env, std::string_view account) {
    const std::string name = strip_prefix(std::string(account));
    const std::string target = ascii_iequal(name, kSscLocalSystem) ? kSscLocalSystem : name;
    if (target != kSscLocalSystem && !plain_account(target)) return -1;
    if (!set_account(env, kSscServiceNames[kSscAccessEngine], target)) return -1;
    // One trial start proves the account can run the access engine.
    const bool started = systemctl(env, {"start", kSscServiceNames[kSscAccessEngine]});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)systemctl(env, {"stop", kSscServiceNames[kSscAccessEngine]});
    // Tested after the stop, so the access engine is told to stop on both outcomes and the
    // recording engine's drop-in is not touched when the trial failed.
    if (!started) return -1;
    return set_account(env, kSscServiceNames[kSscRecordingEngine], target) ? 1 : 0;
}

SSC_Check SSC_CheckAccountEntry(bool local_system, std::u16string_view account, std::u16string_view password,
                                std::u16string_view confirmation) {
    if (local_system) return {};
    if (account.empty()) return message(319, SSC_Field::Account);
    if (password.empty()) return message(301, SSC_Field::Password);
    if (password != confirmation) return message(321, SSC_Field::Password);
    return {};
}

SSC_AccountStep SSC_ApplyServiceAccount(const SSC_AccountEnv& env, bool local_system,
                                        std::u16string_view account, std::u16string_view password,
                                        std::u16string_view confirmation, int recording_state,
                                        int access_state, SSC_Field* focus) {
    // The focus is set for these entry checks alone; the later refusals leave the caller's value
    // as it was.
    if (SSC_Check c = SSC_CheckAccountEntry(local_system, account, password, confirmation); !c.ok()) {
        show(c.message);
        if (focus) *focus = c.focus;
        return SSC_AccountStep::Stay;
    }
    // Nothing changes while an engine runs: checked first, so that a refused
    // account's fall-back never stops a running access engine.
    if (recording_state != platform::service::kServiceStopped ||
        access_state != platform::service::kServiceStopped) {
        show(320);
        return SSC_AccountStep::Stay;
    }
    const std::string name = local_system ? kSscLocalSystem : platform::text::utf16_to_utf8(account);
    auto fall_back = [&](int id) {
        show(id);
        (void)SSC_SetServiceAccount(env, kSscLocalSystem);
        return SSC_AccountStep::FellBack;
    };
    // "LocalSystem" typed by hand, with or without the prefix, skips the group test, because it is
    // no account in the user database and would be refused.
    if (!local_system && !ascii_iequal(strip_prefix(name), kSscLocalSystem) &&
        !SSC_IsLocalAdministrator(name))
        return fall_back(421);
    const int r = SSC_SetServiceAccount(env, name);
    if (r == 1) return SSC_AccountStep::Done;
    return fall_back(r == -1 ? 416 : 418);
}
