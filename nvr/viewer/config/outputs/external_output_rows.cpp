// The outputs dialog's rows (see external_output_rows.h).
#include "nvr/viewer/config/outputs/external_output_rows.h"

int32_t CFG_OutputRowState(int32_t stored) {
    return stored >= 1 && stored <= 4 ? kOutputStateOn : kOutputStateNotSpecified;
}
