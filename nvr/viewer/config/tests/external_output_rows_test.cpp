// The outputs dialog's rows: a stored output state switches the row on for 1 to 4 only.
#include "nvr/viewer/config/outputs/external_output_rows.h"

#include <gtest/gtest.h>

TEST(ExternalOutputRows, StoredStatesOneToFourAreOn) {
    const struct {
        int32_t stored, row;
    } cases[] = {{0, kOutputStateNotSpecified}, {1, kOutputStateOn},
                 {2, kOutputStateOn},           {4, kOutputStateOn},
                 {5, kOutputStateNotSpecified}, {-1, kOutputStateNotSpecified}};
    for (const auto& c : cases) EXPECT_EQ(CFG_OutputRowState(c.stored), c.row) << "stored " << c.stored;
}
