// The data folder claim: one holder at a time per name and data folder, the
// holder's id for the refusal, free again once released.
#include "platform/fs/data_claim.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "temp_root.h"

namespace {

class DataClaimTest : public TempRoot {};

TEST_F(DataClaimTest, OneHolderPerNameUntilReleased) {
    platform::fs::DataFolderClaim first, second, other;
    ASSERT_FALSE(platform::fs::claim_data_folder("capturedaemon", first));
    EXPECT_TRUE(first.held());
    pid_t holder = -1;
    EXPECT_EQ(platform::fs::claim_data_folder("capturedaemon", second, &holder),
              std::make_error_code(std::errc::resource_unavailable_try_again));
    EXPECT_FALSE(second.held());
    EXPECT_EQ(holder, ::getpid());
    EXPECT_FALSE(platform::fs::claim_data_folder("retrievaldaemon", other)) << "names are claimed apart";
    EXPECT_EQ(platform::fs::claim_data_folder("../x", second), std::make_error_code(std::errc::invalid_argument));
    first.release();
    EXPECT_FALSE(platform::fs::claim_data_folder("capturedaemon", second));
    EXPECT_TRUE(second.held());
}

}  // namespace
