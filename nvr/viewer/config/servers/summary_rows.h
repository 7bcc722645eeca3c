// The storage server summary's rows: the total network band and, per drive of a GENERAL
// record, the frames waiting to be written; and the text Copy puts on the clipboard.
#pragma once

#include <string>
#include <vector>

#include "nvr/lib/recording/document/document.h"
#include "nvr/viewer/config/view/summary_row.h"


// "%0.3fMbps" ("0Mbps" below 0.001).
std::u16string CFG_TotalBandText(double mbps);
// A drive's text: the path up to its first backslash (empty without one) and the frames
// waiting in decimal ("C:\" and 12 give "C:12"); empty for an empty path.
std::u16string CFG_DriveSummaryText(const NvrDrive& drive);
// Row 0 the band, then one row per drive of the record with a path, in slot order (every drive
// the record holds, up to its 64): column 0 the drive label on the first drive slot's row
// only, columns 1 and 2 the drive text split after its first ':'.
std::vector<CFG_SummaryRow> CFG_SummaryRows(const NvrGeneral& general);
