// Cases for the per-suite registration's own test (groups_test.cmake): a suite whose every
// case skips, one with a skip beside a pass, one with a skip beside a failure, a suite with a
// long case that keeps a test of its own, a suite of one case and a disabled case. The
// failure fails only when the driver asks for it, so that running this program by hand passes.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

bool FailureWanted() { return std::getenv("NVR_GROUPS_FIXTURE_FAIL") != nullptr; }

}  // namespace

TEST(AllSkip, First) { GTEST_SKIP() << "not here"; }
TEST(AllSkip, Second) { GTEST_SKIP() << "not here"; }

TEST(Mixed, Runs) { SUCCEED(); }
TEST(Mixed, Skips) { GTEST_SKIP() << "not here"; }

TEST(Broken, Skips) { GTEST_SKIP() << "not here"; }
TEST(Broken, Fails) {
    if (FailureWanted()) FAIL() << "the case that fails";
}

TEST(Lone, Long) { SUCCEED(); }
TEST(Lone, Short) { SUCCEED(); }
TEST(Lone, Other) { SUCCEED(); }

TEST(Single, Only) { SUCCEED(); }

TEST(Mixed, DISABLED_NeverRuns) { FAIL() << "a disabled case ran"; }
