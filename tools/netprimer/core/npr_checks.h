// The setting dialogs' rules without widgets: when OK is enabled, the address
// checks, what OK collects for the exchange, the main dialog's buttons and
// what "Initial setting..." opens. Message ids are those of npr_strings.h;
// 0 means the check passed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/netprimer/core/npr_bootp.h"
#include "tools/netprimer/core/npr_camera_list.h"
#include "tools/netprimer/core/npr_settings.h"

namespace netprimer {

// What a setting dialog's fields hold, for `UpdateOkButton` and OK.
struct DialogFields {
    bool extended = false;  // dialog 115; else the simple dialog 103
    std::string user;
    std::string password;
    std::string address;
    // Dialog 115 only.
    std::string mask;
    bool gateway_ticked = false;
    std::string gateway;
    std::optional<int32_t> time_zone;     // the selected entry's value
    std::optional<int32_t> video_signal;  // the selected entry's value (1-based)
};

struct OkButtonState {
    bool enabled = false;
    // The credential text would pass 79 characters: OK stays disabled and the
    // dialog says why (string 3014).
    bool credentials_too_long = false;
};

// `UpdateOkButton`: user name and password given (and short enough together);
// an address whose first and last parts are not "0"; for a camera without
// extended support an address other than its current one; in dialog 115 a
// mask whose first part is not "0", a gateway likewise when ticked, a time
// zone, and a video signal for a camera that has the setting.
OkButtonState UpdateOkButton(const DialogFields& fields, const CameraRow& camera);

// Host-order checks of dialog 115. `CheckAddressAndMask`: 3004 for classes D
// and E; 3008 for a mask without the class mask's bits, a zero network part,
// or a host part of zero or all ones. `CheckGateway`: 3007, 3010, 3009.
uint32_t CheckAddressAndMask(uint32_t address, uint32_t mask);
uint32_t CheckGateway(uint32_t address, uint32_t mask, uint32_t gateway);

// An address text as the address controls give it: a dotted quad other than
// 255.255.255.255 (which never converts).
std::optional<uint32_t> TextToAddress(std::string_view text);

// `WasAddressSetByDhcp`: the camera's row, looked up now, says a DHCP server
// gave it an address.
bool WasAddressSetByDhcp(const CameraList& cameras, std::string_view mac_text);

// A check's outcome: the message to show (0: none) with its "%s" insert.
struct CheckOutcome {
    uint32_t message = 0;
    std::string insert;
};

// The address checks of OK after the DHCP question: dialog 103's last part
// (3001, 3000); dialog 115's conversions and combinations (3004, 3005, 3008,
// 3007, 3010, 3009).
CheckOutcome CheckDialogAddress(const DialogFields& fields);

// What a confirmed dialog hands to the exchange.
struct ExchangeRequest {
    std::string target_mac;
    std::string new_address;
    std::string user;
    std::string password;
    std::string mask;     // "0.0.0.0" or "": none
    std::string gateway;  // "": none
    VendorBlock vendor_block;  // empty after the simple dialog
    std::optional<int32_t> time_zone;  // remembered when the exchange succeeds
};

// OK's collection step: dialog 103 takes the mask from the settings file (or
// none) and no gateway; dialog 115 its mask, its gateway when ticked and the
// vendor block of country, time zone and video signal.
ExchangeRequest CollectRequest(const DialogFields& fields, const CameraRow& camera, const Settings& settings);

// Whether OK pings the new address: always in dialog 103; in dialog 115 when
// the camera's current address is empty or differs.
bool PingWanted(const DialogFields& fields, const CameraRow& camera);

// Dialog 115's start values besides the lists: the mask from the settings
// file, else the row's; the gateway from the settings file (ticked), else the
// row's router when it names one (ticked as the row's router-present flag).
struct ExtendedDefaults {
    std::string mask;
    std::string gateway;
    bool gateway_ticked = false;
};
ExtendedDefaults ExtendedDialogDefaults(const Settings& settings, const CameraRow& camera);

// The main dialog's buttons for the selected row (none: both disabled).
struct MainButtons {
    bool initial_enabled = false;
    bool settings_enabled = false;
    bool settings_default = false;  // else "Initial setting..." is the default
};
MainButtons MainDialogButtons(const CameraRow* selected);

// What "Initial setting..." does for a row.
enum class StartAction { kNothing, kAlreadyChanged, kSimpleDialog, kExtendedDialog };
StartAction StartInitialSetting(const CameraRow& row, const CameraList& cameras);

}  // namespace netprimer
