// The configuration view's end-to-end tests' host: the shell's test host with the program's
// connect sequence (the login handed in), the real user-file transport, details requests, the
// save questions and commands posted to the frame.
#pragma once

#include <vector>

#include "nvr/viewer/model/login/qt/login_dialogs.h"
#include "nvr/viewer/shell/qt/app_host.h"
#include "nvr/viewer/shell/tests/qt/frame_host.h"
#include "platform/clock/clock.h"

namespace cfg_testing {

class LoginHost final : public cui_testing::FrameHost {
  public:
    LoginHost() {
        ask_view = true;
        send_details = true;
        deliver_commands = true;
    }
    CUI_ConnectOutcome RunConnectSequence(NVR_ConnectInfo& record, bool no_splash,
                                          std::vector<NVR_MasterServerEntry>& candidates) override {
        return CUI_RunConnectSequence(record, no_splash, candidates, login_ui_);
    }
    CUI_UserFileTransport& Transport() override { return DefaultUserFileTransport(); }
    const platform::clock::Clock& Clock() override { return platform::clock::real_clock(); }

  private:
    NVR_QtLoginUi login_ui_;
};

}  // namespace cfg_testing
