// The account the engines run as, for the "Log on as" dialog. Under systemd
// an account is a drop-in "<unit>.d/account.conf" with User= beside each
// engine's unit, followed by daemon-reload; "LocalSystem" (root) is no
// drop-in. An "administrator" is root or a member of the group that owns
// conf/. The password keeps its checks but is never stored: the service
// manager starts a service as its user without one.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "nvr/depotsetup/logic/ssc_checks.h"
#include "platform/service/service_backend.h"

inline constexpr const char* kSscLocalSystem = "LocalSystem";

struct SSC_AccountEnv {
    std::filesystem::path unit_dir;  // empty: $HALVI_UNIT_DIR, else the system's unit folder
    std::string systemctl = "systemctl";
    std::chrono::milliseconds bound = platform::service::kServiceCallBound;
};

// The drop-in that names a service's account.
std::filesystem::path SSC_AccountDropIn(const SSC_AccountEnv& env, std::string_view service);
// The recording engine's account; `local_system` when either engine has none.
std::string SSC_GetCurrentAccount(const SSC_AccountEnv& env, bool& local_system);
// Root, or a member (directly or by its own group) of the group of conf/.
bool SSC_IsLocalAdministrator(std::string_view account);
// Sets both engines' account: the access engine's first, proved by one trial
// start and stop; then the recording engine's. 1 done, -1 the access engine's
// change or trial start failed, 0 the recording engine's change failed.
int SSC_SetServiceAccount(const SSC_AccountEnv& env, std::string_view account);

// The dialog's checks of what was typed: 319, 301, 321.
SSC_Check SSC_CheckAccountEntry(bool local_system, std::u16string_view account, std::u16string_view password,
                                std::u16string_view confirmation);

enum class SSC_AccountStep { Done, Stay, FellBack };
// "OK" of the dialog: the checks, the engines stopped (320, before anything
// is changed), the administrator test (421), the change (416, 418). A refused
// account falls back to LocalSystem. The messages are shown here.
SSC_AccountStep SSC_ApplyServiceAccount(const SSC_AccountEnv& env, bool local_system,
                                        std::u16string_view account, std::u16string_view password,
                                        std::u16string_view confirmation, int recording_state,
                                        int access_state, SSC_Field* focus = nullptr);
