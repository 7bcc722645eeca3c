// AppFixture: the shell's window tests' application object on a FrameHost, with the recording
// UI services installed and the viewer's data folder in a temporary folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/qt/main_frame.h"
#include "nvr/viewer/shell/tests/qt/frame_host.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/ui/recording_ui_services.h"

namespace cui_testing {

class AppFixture : public ::testing::Test {
  protected:
    void SetUp() override { platform::ui::set_ui_services(&ui_); }
    // The frame goes before the application object it was made for.
    void TearDown() override {
        host_.frame.reset();
        app_.reset();
        platform::ui::set_ui_services(nullptr);
    }
    // The application object started with the command line `line`; its frame, if one was made.
    CUI_MainFrame* Start(std::u16string_view line) {
        app_ = std::make_unique<CCanvasUIApp>(host_);
        EXPECT_TRUE(app_->InitInstance(line));
        return host_.frame.get();
    }

    platform::testing::TempDir root_;
    platform::testing::ScopedEnv env_{"HALVI_VIEWER_ROOT", root_.path().c_str()};
    platform::ui::RecordingUiServices ui_;
    FrameHost host_;
    std::unique_ptr<CCanvasUIApp> app_;
};

}  // namespace cui_testing
