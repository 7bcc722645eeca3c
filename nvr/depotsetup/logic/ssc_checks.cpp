// DepotSetup's checks and value rules.
#include "nvr/depotsetup/logic/ssc_checks.h"

#include "platform/profile/profile.h"
#include "platform/text/utf.h"

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr uint32_t kSecondsPerDay = 86400;

bool ascii_letter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool ascii_digit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// The insert is the number formatted into the message text; without one the text is shown as
// loaded. The default style is a warning, and the user dialog's checks pass a plain one instead.
SSC_Check fail(int message, SSC_Field focus, std::optional<int> insert = std::nullopt,
               uint32_t style = platform::ui::MB_OK | platform::ui::MB_ICONWARNING) {
    SSC_Check c;
    c.message = message, c.focus = focus, c.insert = insert, c.style = style;
    return c;
}

// Splits at each dot and keeps empty pieces: "a.b." gives "a", "b" and "". There is at least one
// piece even for empty text, so back() is valid on the result. The pieces are views and must not
// outlive the text.
std::vector<std::u16string_view> labels(std::u16string_view text) {
    std::vector<std::u16string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find(u'.', start);
        out.push_back(text.substr(start, dot == text.npos ? text.npos : dot - start));
        if (dot == text.npos) return out;
        start = dot + 1;
    }
}

}  // namespace

bool SSC_IsValidHostName(std::u16string_view text) {
    if (text.empty() || text.size() > 255) return false;
    for (char16_t c : text)
        if (!ascii_letter(c) && !ascii_digit(c) && c != u'-' && c != u'_' && c != u'.') return false;
    if (text.find(u"..") != text.npos) return false;
    const auto parts = labels(text);
    for (auto l : parts)
        if (l.size() > 63) return false;
    // A closing dot leaves an empty last label. Without this return "example." would fall through
    // to the address rule and fail for not having four parts.
    if (text.back() == u'.') return true;
    // One character other than a digit in the last label settles it: "10.cam1" is a host name,
    // while "10.20" goes on to the address rule and fails for having two parts.
    for (char16_t c : parts.back())
        if (!ascii_digit(c)) return true;  // the last label names a host
    // A dotted address: four numbers of at most 255.
    if (parts.size() != 4) return false;
    for (auto l : parts) {
        if (l.empty()) return false;
        uint32_t v = 0;
        for (char16_t c : l) {
            if (!ascii_digit(c)) return false;
            v = v * 10 + uint32_t(c - u'0');
            // Tested after each digit, so v never exceeds 2559 and a label of 63 digits cannot
            // overflow it.
            if (v > 255) return false;
        }
    }
    return true;
}

bool SSC_IsNameChars(std::u16string_view text) {
    for (char16_t c : text)
        if (!ascii_letter(c) && !ascii_digit(c) && c != u'_') return false;
    return true;
}

int32_t SSC_TextToInt(std::u16string_view text) {
    return platform::profile::profile_text_to_int(platform::text::utf16_to_utf8(text));
}

// With the limit off and `always` set, only an empty value fails; the 32 MB minimum applies just
// to a limit that is on. Text without a number counts as 0 and gives 314 then, while 1 GB counts
// as 1024 MB and passes.
SSC_Check SSC_CheckDiskSpace(const SSC_SettingsPageData& page, bool always) {
    if (!page.limit_enabled && !always) return {};
    if (page.limit_value.empty()) return fail(313, SSC_Field::DriveLimit);
    if (page.limit_enabled) {
        const uint64_t mb =
            uint64_t(uint32_t(SSC_TextToInt(page.limit_value))) * (page.limit_unit == 1 ? 1024 : 1);
        if (mb < 32) return fail(314, SSC_Field::DriveLimit, 32);
    }
    return {};
}

SSC_Check SSC_ValidateSettingsPage(const SSC_SettingsPageData& page) {
    // The proxy and the file limits are shown, not edited, here: their stored
    // values are written back as read and never block a save.
    if (page.history_enabled) {
        if (page.history_value.empty()) return fail(310, SSC_Field::HistoryValue);
        // Weeks become days before the range test: 12 weeks are 84 days and pass, 13 are 91 and
        // give 322. The product is 64-bit because seven times a large 32-bit number would
        // overflow.
        const int64_t days = int64_t(SSC_TextToInt(page.history_value)) * (page.history_unit == 1 ? 7 : 1);
        if (days < 1) return fail(311, SSC_Field::HistoryValue, 1);
        if (days > 90) return fail(322, SSC_Field::HistoryValue);
    }
    // Must be tested before the conversion, since empty text converts to 0, which is an allowed
    // level.
    if (page.low_disk.empty()) return fail(130, SSC_Field::LowDisk);
    const int32_t level = SSC_TextToInt(page.low_disk);
    if (level < 0) return fail(131, SSC_Field::LowDisk, 0);
    if (level > 100) return fail(132, SSC_Field::LowDisk, 100);
    if (page.shown_drive != 0) {
        // `always` is false here, so an empty value passes while the limit is off;
        // SSC_StoreShownDrive then stores it as 0 bytes.
        if (SSC_Check c = SSC_CheckDiskSpace(page, false); !c.ok()) return c;
    }
    if (page.name.empty() || page.name.size() > 20) return fail(309, SSC_Field::Name);
    return {};
}

uint64_t SSC_LimitBytes(std::u16string_view value, int unit) {
    // The first factor is below 2^32 and the units add at most 2^30, so the product stays below
    // 2^62 and fits. A value of 2 in GB gives 2147483648.
    return uint64_t(uint32_t(SSC_TextToInt(value))) * kMiB * (unit == 1 ? 1024 : 1);
}

void SSC_ShowLimit(uint64_t bytes, bool at_start, std::u16string& value, int& unit) {
    uint64_t shown = 0;
    if (at_start) {
        // Decided on exact bytes: 1 GiB plus 512 KiB is no multiple of 1 GiB and shows as 1024 MB,
        // the rest being cut off.
        unit = bytes % kGiB == 0 ? 1 : 0;
        shown = unit == 1 ? bytes / kGiB : bytes / kMiB;
    } else {
        // Cut to whole MB before the unit is chosen, so the same 1 GiB plus 512 KiB shows here as
        // 1 GB. Zero stays in MB in this branch.
        const uint64_t mb = bytes / kMiB;
        unit = mb != 0 && mb % 1024 == 0 ? 1 : 0;
        shown = unit == 1 ? mb / 1024 : mb;
    }
    value = platform::text::utf8_to_utf16(std::to_string(shown));
}

bool SSC_StoreShownDrive(SSC_DriveList& drives, const SSC_SettingsPageData& page) {
    for (SSC_Drive& d : drives) {
        if (d.letter != page.shown_drive) continue;
        // The number is stored even when the limit is off, so it is still there when the limit is
        // turned on again.
        d.limit = SSC_LimitBytes(page.limit_value, page.limit_unit);
        d.limit_enabled = page.limit_enabled;
        return true;
    }
    return false;
}

bool SSC_IsHistoryShortened(std::u16string_view value, int unit, uint32_t document_seconds) {
    // Two weeks are 1209600 seconds. An equal length is not shortened, and empty text counts as 0
    // seconds.
    const uint64_t seconds = uint64_t(uint32_t(SSC_TextToInt(value))) * kSecondsPerDay * (unit == 1 ? 7 : 1);
    return seconds < document_seconds;
}

std::u16string SSC_DriveItemText(const SSC_Drive& drive, uint32_t drive_type) {
    constexpr uint32_t kFixed = 3, kRemote = 4;
    std::u16string text{char16_t(drive.letter), u':'};
    // A fixed drive with a folder set is listed as network, so the folder outweighs the type; a
    // folder also gives an item to a drive of any other type.
    if (drive_type == kFixed) return text + (drive.folder.empty() ? u"[local]" : u"[network]");
    if (drive_type == kRemote || !drive.folder.empty()) return text + u"[network]";
    return {};
}

SSC_Check SSC_CheckUserEntry(std::u16string_view name, std::u16string_view password,
                             std::u16string_view confirmation, bool password_changed,
                             const std::vector<SSC_User>& users, const SSC_User* editing) {
    constexpr uint32_t kPlain = platform::ui::MB_OK;
    if (name.empty() || name.size() > 20) return fail(303, SSC_Field::UserName, {}, kPlain);
    if (!SSC_IsNameChars(name)) return fail(304, SSC_Field::UserName, {}, kPlain);
    // While an existing user's password is left alone, neither password field is looked at, so
    // they may be empty.
    if (password_changed) {
        if (password != confirmation) return fail(302, SSC_Field::Password, {}, kPlain);
        if (password.empty() || password.size() > 20) return fail(305, SSC_Field::Password, {}, kPlain);
        if (!SSC_IsNameChars(password)) return fail(306, SSC_Field::Password, {}, kPlain);
        if (confirmation.empty() || confirmation.size() > 20)
            return fail(307, SSC_Field::Confirmation, {}, kPlain);
        if (!SSC_IsNameChars(confirmation)) return fail(308, SSC_Field::Confirmation, {}, kPlain);
    }
    const std::string utf8 = platform::text::utf16_to_utf8(name);
    // The edited user is recognised by address, so `editing` must point into `users`; a pointer to
    // a copy would make the user a duplicate of itself. Names are compared exactly, so "Bob" and
    // "bob" can both exist.
    for (const SSC_User& u : users)
        if (&u != editing && u.name() == utf8) return fail(300, SSC_Field::UserName, {}, kPlain);
    return {};
}

bool SSC_LoginAccepted(const std::vector<SSC_User>& users, std::u16string_view name,
                       std::u16string_view password) {
    SSC_User typed(platform::text::utf16_to_utf8(name), platform::text::utf16_to_utf8(password), {}, false);
    if (!typed.SSC_MakeDigest(kSscRealm)) return false;
    // The digest is made from name, realm and password together, so one comparison covers the name
    // too. A matching user who is no administrator is refused.
    for (const SSC_User& u : users)
        if (u.administrator() && u.digest() == typed.digest()) return true;
    return false;
}

bool SSC_HasAdministrator(const std::vector<SSC_User>& users) {
    for (const SSC_User& u : users)
        if (u.administrator()) return true;
    return false;
}
