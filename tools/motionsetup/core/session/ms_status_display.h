// MS_StatusDisplay: the camera's own motion detection status display as the view runs it,
// without widgets. Switching on asks the camera to start (MD p=1) and sends the parameters with
// the follow-up request (p=2); while on, a change resends them; switching off sends them in stop
// form (no selected area), then asks the camera to stop (p=5). Except when starting, a set equal
// to the last one sent is not sent again; the last set the camera took is kept for the whole run.
// Failures: 61248 (start), 61249 (parameters), 61250 (stop) as status texts. A refused start
// leaves the display off before notification 2 with 0 is posted, so no stop follows; a failed
// parameter send posts notification 2 with 0 while the display is still on, and the view's
// handling of it stops the display (stop form, p=5). Without a document every request fails.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/motionsetup/core/camera/ms_viewer.h"
#include "tools/motionsetup/core/data/ms_setup_data.h"

class CMotionSetupDocumentCtrl;

// What the status display needs of the view.
class MS_StatusDisplayHost {
  public:
    virtual ~MS_StatusDisplayHost() = default;
    virtual void ShowStatusText(uint32_t id) = 0;
    // Child notification 2 with `value` (the display's new state).
    virtual void PostNotifyDisplay(int value) = 0;
};

class MS_StatusDisplay {
  public:
    static constexpr uint32_t kStartFailed = 61248, kSendFailed = 61249, kStopFailed = 61250;

    MS_StatusDisplay(CMotionSetupDocumentCtrl* doc, MS_StatusDisplayHost& host) : doc_(doc), host_(host) {}
    void SetDocument(CMotionSetupDocumentCtrl* doc) { doc_ = doc; }

    // True when the display is on.
    bool Start(const CParameterData& set);
    // While on: sends `set` when it differs from the last one sent.
    void Resend(const CParameterData& set);
    void Stop(const CParameterData& set);
    bool on() const { return on_; }

    // The parameters of a set: frame rate 0 when its setting is off, the selected area 0 in
    // stop form or outside 0-4.
    static CMdTestParam Parameters(const CParameterData& set, bool stop_form);

  private:
    // False when the send failed.
    bool Send(const CParameterData& set, bool starting, bool stop_form);

    CMotionSetupDocumentCtrl* doc_;
    MS_StatusDisplayHost& host_;
    bool on_ = false;
    std::optional<CMdTestParam> last_;
};
