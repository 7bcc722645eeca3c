// The summary dialogs' rows (see summary_row.h).
#include "nvr/viewer/config/view/summary_row.h"

std::u16string CFG_SummaryCopyText(const std::vector<CFG_SummaryRow>& rows) {
    std::u16string text;
    for (const CFG_SummaryRow& row : rows) text += row.label + row.middle + row.value + u"\r\n";
    return text;
}
