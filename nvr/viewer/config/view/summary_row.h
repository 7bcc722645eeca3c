// A row of the summary dialogs' three-column lists (the storage server summary, the record
// settings summary) and the text their Copy puts on the clipboard.
#pragma once

#include <string>
#include <vector>

struct CFG_SummaryRow {
    std::u16string label, middle, value;
    friend bool operator==(const CFG_SummaryRow&, const CFG_SummaryRow&) = default;
};

// Every row's three columns without separator, each row ended by "\r\n".
std::u16string CFG_SummaryCopyText(const std::vector<CFG_SummaryRow>& rows);
