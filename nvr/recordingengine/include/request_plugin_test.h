// Shared checks of a request-table plug-in: loads the built module by its Windows
// file name, as the engine does, and checks the rows it writes into a table.
// Each plug-in's test instantiates RequestPluginTest with its own case.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "camera_request_slot.h"
#include "platform/module/module.h"

namespace request_plugin_test {

struct PluginCase {
    const char* module;        // "SonyChannel.dll"
    const char* export_name;   // its one export
    const char* other_export;  // another plug-in's export, which must not be visible
    // The rows the protocol defines: slot -> {path, timeout}.
    std::map<int, std::pair<std::string, int32_t>> rows;
};

inline int32_t marker_build(CamSocket*, int32_t*) { return 7; }
inline int32_t marker_parse(CamSocket*) { return 9; }

class RequestPluginTest : public ::testing::TestWithParam<PluginCase> {
  protected:
    void SetUp() override {
        module_ = platform::module::Module::load(GetParam().module);
        ASSERT_TRUE(module_.loaded()) << module_.error();
        set_ = module_.function<void(CameraRequestSlot*)>(GetParam().export_name);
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

    platform::module::Module module_;
    void (*set_)(CameraRequestSlot*) = nullptr;
    std::array<CameraRequestSlot, CAMERA_REQUEST_ROWS> table_{};
};

TEST_P(RequestPluginTest, FillsEveryRowOfSlotsZeroTo35AndLeavesBuildAndParse) {
    set_(table_.data());
    const auto& rows = GetParam().rows;
    for (int slot = 0; slot < CAMERA_REQUEST_SLOTS; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const CameraRequestSlot& row = table_[size_t(slot)];
        EXPECT_EQ(row.build, &marker_build);
        EXPECT_EQ(row.parse, &marker_parse);
        auto it = rows.find(slot);
        if (it == rows.end()) {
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

TEST_P(RequestPluginTest, OnlyTheOneExportIsVisible) {
    EXPECT_EQ(module_.function<void(CameraRequestSlot*)>(GetParam().other_export), nullptr);
}

TEST_P(RequestPluginTest, SecondCallGivesTheSameTable) {
    set_(table_.data());
    auto once = table_;
    set_(table_.data());
    EXPECT_EQ(std::memcmp(once.data(), table_.data(), sizeof(table_)), 0);
}

}  // namespace request_plugin_test
