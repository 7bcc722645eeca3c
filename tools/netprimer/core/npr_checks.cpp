// The setting dialogs' rules.
#include "tools/netprimer/core/npr_checks.h"

#include "tools/netprimer/core/npr_strings.h"

namespace netprimer {
namespace {

// Decides what the setting dialogs accept and turns a confirmed dialog into an exchange request.
// UpdateOkButton judges the raw texts as they are typed, by their first and last parts;
// CheckDialogAddress then converts them to numbers and returns the first failure as a message id.
// CollectRequest copies the fields without checking them again, so it relies on those checks
// having passed. The remaining functions choose start values, buttons and the dialog to open from
// the selected row and the settings.
std::string_view FirstPart(std::string_view text) { return text.substr(0, text.find('.')); }

std::string_view LastPart(std::string_view text) {
    const size_t dot = text.rfind('.');
    return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

bool UsableAddressText(std::string_view text) {
    return !text.empty() && FirstPart(text) != "0" && LastPart(text) != "0";
}

bool IsClassDorE(uint32_t address) { return (address >> 29) == 7; }

}  // namespace

OkButtonState UpdateOkButton(const DialogFields& f, const CameraRow& camera) {
    OkButtonState s;
    s.credentials_too_long = !CredentialTextFits(f.user, f.password);
    bool ok = !f.user.empty() && !f.password.empty() && !s.credentials_too_long && UsableAddressText(f.address);
    // A camera without extended support has nothing but its address to change, so entering the
    // current address again leaves OK disabled.
    if (camera.extended_support == 0 && f.address == camera.address_text) ok = false;
    if (f.extended) {
        if (f.mask.empty() || FirstPart(f.mask) == "0") ok = false;
        if (f.gateway_ticked && !UsableAddressText(f.gateway)) ok = false;
        if (!f.time_zone) ok = false;
        // A video signal of -1 in the row means the camera has no such setting, so the missing
        // selection is not held against the dialog.
        if (camera.video_signal != -1 && !f.video_signal) ok = false;
    }
    s.enabled = ok;
    return s;
}

uint32_t CheckAddressAndMask(uint32_t address, uint32_t mask) {
    if (IsClassDorE(address)) return kStrInvalidAddress;
    const uint32_t class_mask = (address & 0x80000000u) == 0 ? 0xFF000000u : 0xFFFF0000u;
    if ((mask & class_mask) != class_mask) return kStrBadAddressMask;
    if ((address & mask) == 0) return kStrBadAddressMask;
    const uint32_t host = address & ~mask;
    if (host == 0 || host == ~mask) return kStrBadAddressMask;
    return 0;
}

uint32_t CheckGateway(uint32_t address, uint32_t mask, uint32_t gateway) {
    if (gateway == 0 || IsClassDorE(gateway)) return kStrInvalidGateway;
    const uint32_t host = gateway & ~mask;
    if (host == 0 || host == ~mask) return kStrBadGatewayMask;
    if ((gateway & mask) != (address & mask)) return kStrBadAddressGateway;
    return 0;
}

std::optional<uint32_t> TextToAddress(std::string_view text) {
    const auto a = ParseDottedQuad(text);
    if (!a || *a == 0xFFFFFFFFu) return std::nullopt;
    return a;
}

bool WasAddressSetByDhcp(const CameraList& cameras, std::string_view mac_text) {
    const CameraRow* row = cameras.Find(mac_text);
    return row != nullptr && row->set_by_dhcp();
}

CheckOutcome CheckDialogAddress(const DialogFields& f) {
    const auto address = TextToAddress(f.address);
    if (!f.extended) {
        if (!address) return {kStrInvalidAddress, {}};
        if ((*address & 255) == 0) return {kStrNetworkAddress, f.address};
        if ((*address & 255) == 255) return {kStrBroadcastAddress, f.address};
        return {};
    }
    if (!address) return {kStrInvalidAddress, {}};
    const auto mask = TextToAddress(f.mask);
    if (!mask) return {kStrInvalidMask, {}};
    // A non-zero result is itself the message id. The gateway check below needs this mask and
    // address, so it runs only once the pair has passed.
    if (const uint32_t m = CheckAddressAndMask(*address, *mask)) return {m, {}};
    if (f.gateway_ticked) {
        const auto gateway = TextToAddress(f.gateway);
        if (!gateway) return {kStrInvalidGateway, {}};
        if (const uint32_t m = CheckGateway(*address, *mask, *gateway)) return {m, {}};
    }
    return {};
}

ExchangeRequest CollectRequest(const DialogFields& f, const CameraRow& camera, const Settings& settings) {
    ExchangeRequest r;
    r.target_mac = camera.mac_text;
    r.new_address = f.address;
    r.user = f.user;
    r.password = f.password;
    if (!f.extended) {
        r.mask = settings.ReadIniSubnetMask().value_or(kNoAddress);
        return r;
    }
    r.mask = f.mask;
    if (f.gateway_ticked) r.gateway = f.gateway;
    r.time_zone = f.time_zone;
    // 255 stands for a camera without the video setting. Otherwise the selected entry's value is
    // used, with 1 if none was selected.
    const uint8_t video = camera.video_signal == -1 ? 255 : uint8_t(f.video_signal.value_or(1));
    r.vendor_block = MakeSettingsBlock(camera.uses_241, f.time_zone.value_or(0), video);
    return r;
}

bool PingWanted(const DialogFields& f, const CameraRow& camera) {
    // When the extended dialog keeps the camera's address, a ping could be answered by that same
    // camera and would say nothing about a conflict.
    return !f.extended || camera.address_text.empty() || camera.address_text != f.address;
}

ExtendedDefaults ExtendedDialogDefaults(const Settings& settings, const CameraRow& camera) {
    ExtendedDefaults d;
    d.mask = settings.ReadIniSubnetMask().value_or(camera.mask_text);
    // A router in the settings file wins over the row and is ticked at once; the row's
    // router-present flag counts only when the row's own router is used.
    if (const auto router = settings.ReadIniRouter()) {
        d.gateway = *router;
        d.gateway_ticked = true;
    } else if (!camera.router_text.empty() && camera.router_text != kNoAddress) {
        d.gateway = camera.router_text;
        d.gateway_ticked = camera.router_present;
    }
    return d;
}

MainButtons MainDialogButtons(const CameraRow* selected) {
    MainButtons b;
    if (selected == nullptr) return b;
    b.settings_default = selected->configured();
    b.initial_enabled = !b.settings_default;
    // This is independent of configured(): a row with an address but an unconfigured state gets
    // both buttons enabled, with the initial setting as the default.
    b.settings_enabled = selected->address_text != kNoAddress;
    return b;
}

StartAction StartInitialSetting(const CameraRow& row, const CameraList& cameras) {
    if (row.configured()) return StartAction::kNothing;
    // The set list blocks a second initial setting only for cameras without extended support; the
    // others get their dialog again.
    if (row.extended_support == 0 && cameras.InSetList(row.mac_text)) return StartAction::kAlreadyChanged;
    return row.extended_support != 0 ? StartAction::kExtendedDialog : StartAction::kSimpleDialog;
}

}  // namespace netprimer
