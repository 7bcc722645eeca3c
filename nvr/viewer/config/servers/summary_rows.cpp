// The storage server summary's rows (see summary_rows.h).
#include "nvr/viewer/config/servers/summary_rows.h"

#include <algorithm>

#include "nvr/viewer/config/view/config_strings.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

// Turns a storage server's general record into table rows: the band first, then a row for each
// drive with a path. CFG_SummaryRows takes each drive's joined text and splits it again into
// columns.
std::u16string CFG_TotalBandText(double mbps) {
    // Written as a negated comparison so that NaN also gives "0Mbps".
    if (!(mbps >= 0.001)) return u"0Mbps";
    return platform::text::formatw(u"%0.3fMbps", mbps);
}

std::u16string CFG_DriveSummaryText(const NvrDrive& drive) {
    const std::u16string_view path(drive.path, platform::text::u16len(drive.path));
    if (path.empty()) return {};
    const size_t slash = path.find(u'\\');
    const std::u16string head(slash == std::u16string_view::npos ? std::u16string_view{} : path.substr(0, slash));
    return head + platform::text::formatw(u"%d", drive.waiting_frames);
}

std::vector<CFG_SummaryRow> CFG_SummaryRows(const NvrGeneral& general) {
    std::vector<CFG_SummaryRow> rows;
    rows.push_back({CFG_String(551), u"", CFG_TotalBandText(general.total_use_band)});
    const size_t count = std::min<size_t>(general.drive_count, kNvrMaxDrives);
    for (size_t slot = 0; slot < count; ++slot) {
        const std::u16string text = CFG_DriveSummaryText(general.drives[slot]);
        if (text.empty()) continue;
        CFG_SummaryRow row;
        // The label belongs to slot 0, not to the first row shown, so it is absent when slot 0 has
        // no path.
        if (slot == 0) row.label = CFG_String(553);
        // "C:12" becomes "C:" and "12"; a text without a colon, such as "9", goes whole into the
        // value column.
        const size_t colon = text.find(u':');
        if (colon == std::u16string::npos) {
            row.value = text;
        } else {
            row.middle = text.substr(0, colon + 1);
            row.value = text.substr(colon + 1);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}
