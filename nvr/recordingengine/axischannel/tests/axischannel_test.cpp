// Loads the built AxisChannel plug-in by its Windows file name, as the engine
// does, and checks the rows it writes into a request table.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>

#include "camera_request_slot.h"
#include "platform/module/module.h"

namespace {

using platform::module::Module;

int32_t marker_build(CamSocket*, int32_t*) {
    return 7;
}
int32_t marker_parse(CamSocket*) {
    return 9;
}

// The rows the Axis protocol defines: slot -> {path, timeout}.
const std::map<int, std::pair<std::string, int32_t>>& expected_rows() {
    // Every slot with a build function needs a path; the input monitor is a
    // long poll.
    static const std::map<int, std::pair<std::string, int32_t>> rows = {
        {2, {"axis-cgi", 15000}},  {12, {"axis-cgi", 15000}},  {14, {"axis-cgi", 15000}},
        {16, {"axis-cgi", 15000}}, {17, {"axis-cgi", 120000}}, {32, {"axis-cgi", 15000}},
        {33, {"axis-cgi", 15000}},
    };
    return rows;
}

class AxisChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        module_ = Module::load("AxisChannel.dll");
        ASSERT_TRUE(module_.loaded()) << module_.error();
        set_ = module_.function<void(CameraRequestSlot*)>("NVR_AXIS_SetRequest");
        ASSERT_NE(set_, nullptr) << module_.error();
        // A table full of values the plug-in must overwrite or keep.
        for (auto& row : table_) {
            row.path = "stale";
            row.build = &marker_build;
            row.parse = &marker_parse;
            row.timeout_ms = -5;
            row.reserved = 77;
        }
    }

    Module module_;
    void (*set_)(CameraRequestSlot*) = nullptr;
    std::array<CameraRequestSlot, CAMERA_REQUEST_ROWS> table_{};
};

TEST_F(AxisChannelTest, FillsEveryRowOfSlotsZeroTo35AndLeavesBuildAndParse) {
    set_(table_.data());
    for (int slot = 0; slot < CAMERA_REQUEST_SLOTS; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const CameraRequestSlot& row = table_[size_t(slot)];
        EXPECT_EQ(row.build, &marker_build);
        EXPECT_EQ(row.parse, &marker_parse);
        auto it = expected_rows().find(slot);
        if (it == expected_rows().end()) {
            EXPECT_EQ(row.path, nullptr);
            EXPECT_EQ(row.timeout_ms, 0);
            EXPECT_EQ(row.reserved, 0);
        } else {
            ASSERT_NE(row.path, nullptr);
            EXPECT_STREQ(row.path, it->second.first.c_str());
            EXPECT_EQ(row.timeout_ms, it->second.second);
            EXPECT_EQ(row.reserved, 32);
        }
    }
    // Slot 36 belongs to the engine alone.
    EXPECT_STREQ(table_[36].path, "stale");
    EXPECT_EQ(table_[36].timeout_ms, -5);
    EXPECT_EQ(table_[36].reserved, 77);
}

TEST_F(AxisChannelTest, OnlyTheOneExportIsVisible) {
    EXPECT_EQ(module_.function<void(CameraRequestSlot*)>("NVR_SNC_SetRequest"), nullptr);
}

TEST_F(AxisChannelTest, SecondCallGivesTheSameTable) {
    set_(table_.data());
    auto once = table_;
    set_(table_.data());
    EXPECT_EQ(std::memcmp(once.data(), table_.data(), sizeof(table_)), 0);
}

}  // namespace
