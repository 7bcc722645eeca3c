// MotionSetup's settings in a temporary user registry: the defaults without
// a key, the reading rules, the first write making the key, and a
// ScreenSize of 7 read as 1 and written back.
#include <gtest/gtest.h>

#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "tools/lib/common/reg_io.h"
#include "tools/motionsetup/core/ms_settings.h"

namespace {

TEST(MotionSetupSettings, DefaultsRulesAndTheWriterPattern) {
    platform::testing::TempDir tmp;
    platform::testing::ScopedEnv env("HALVI_USER_REGISTRY", tmp.file("registry").c_str());
    const MS_Settings d = MS_ReadSettings();
    EXPECT_EQ(d.server_name, "");
    EXPECT_EQ(d.http_port, 80u);
    EXPECT_EQ(d.admin_name, "root");
    EXPECT_EQ(d.setting_path, "admin");
    EXPECT_EQ(d.use_proxy, 0u);
    EXPECT_EQ(d.proxy_port, 8080u);
    EXPECT_EQ(d.toolbar, 1u);
    EXPECT_EQ(d.screen_size, 1u);
    EXPECT_EQ(d.max_record_time, 180u);
    EXPECT_EQ(d.self_timer, 0u);
    EXPECT_EQ(d.sensitivity_gui, 1u);

    // The first write makes the key.
    ASSERT_TRUE(MS_WriteSetting("ScreenSize", 7));
    for (auto [name, value] : {std::pair{"UseProxy", 2u}, {"Toolbar", 5u}, {"MaxRecordTime", 10u}, {"SelfTimer", 99u},
                               {"HttpPort", 8080u}})
        ASSERT_TRUE(MS_WriteSetting(name, value)) << name;
    ASSERT_TRUE(MS_WriteSetting("ServerName", std::string("cam\xe5\x8c\xba")));
    MS_Settings s = MS_ReadSettings();
    EXPECT_EQ(s.screen_size, 1u);  // above 2: medium
    EXPECT_EQ(s.use_proxy, 0u);    // only 1 means yes
    EXPECT_EQ(s.toolbar, 0u);
    EXPECT_EQ(s.max_record_time, 60u);
    EXPECT_EQ(s.self_timer, 30u);
    EXPECT_EQ(s.http_port, 8080u);
    EXPECT_EQ(s.server_name, "cam\xe5\x8c\xba");
    // The view writes the size it applies back, and the registry then holds 1.
    ASSERT_TRUE(MS_WriteSetting("ScreenSize", s.screen_size));
    CRegIO reg(platform::registry::Root::user());
    ASSERT_TRUE(reg.OpenKey(kMsSettingsKey));
    uint32_t raw = 0;
    ASSERT_TRUE(reg.ReadDword("ScreenSize", &raw));
    EXPECT_EQ(raw, 1u);
}

}  // namespace
