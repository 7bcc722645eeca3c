// MS_ImageSessionSeam (see ms_image_session_seam.h).
#include "tools/motionsetup/qt/ms_image_session_seam.h"

#include "platform/ui/ui_services.h"
#include "tools/lib/common/resource_message_box.h"
#include "tools/motionsetup/core/ms_strings.h"

namespace {

// The viewer's events as posted to the seam.
constexpr uint32_t kViewerEventMessage = 0x7F40;

// The box after which HandleError passes false to CloseTool; other boxes pass true.
constexpr uint32_t kStrOtherToolInUse = 61297;

}  // namespace

// The receiver's handle is kept in a member so that OnViewerEvent, on a worker's thread, can post
// without touching the receiver object.
MS_ImageSessionSeam::MS_ImageSessionSeam(CMotionSetupApp& app, CMotionSetupMainFrameEventLisner& frame)
    : app_(app), frame_(frame), receiver_(std::make_unique<platform::qt::MessageReceiver>()) {
    handle_ = receiver_->handle();
    receiver_->on(kViewerEventMessage, [this](platform::thread::Message& m) {
        HandleEvent(int(intptr_t(m.wparam)), int(intptr_t(m.lparam)));
    });
}

MS_ImageSessionSeam::~MS_ImageSessionSeam() {
    Close();
}

// A second call while a viewer exists returns false and leaves the running session alone. True
// means the attempt has started: `connected_` is set later, by the viewer's event 0 with code 0.
bool MS_ImageSessionSeam::Open() {
    const CKxsHost* host = app_.host();
    if (!host || viewer_) return false;
    viewer_ = std::make_unique<CMotionSetupViewer>(static_cast<CMotionSetupViewerEventLisner*>(this));
    if (viewer_->Open(*host)) return true;
    viewer_.reset();
    HandleError(-1);
    return false;
}

// May be called repeatedly: the destructor, HandleError and the owner can each reach it. The clock
// is stopped only if a connection had started it.
void MS_ImageSessionSeam::Close() {
    if (viewer_) (void)viewer_->Close();
    viewer_.reset();
    if (connected_) frame_.SetElapsedTimeClock(kMsClockStop);
    connected_ = false;
}

void MS_ImageSessionSeam::OnViewerEvent(int type, int code) {
    // A worker's thread: the user-interface thread takes it from here.
    (void)platform::qt::post_message(handle_, kViewerEventMessage, platform::thread::Param(intptr_t(type)),
                                     platform::thread::Param(intptr_t(code)));
}

void MS_ImageSessionSeam::HandleEvent(int type, int code) {
    // An event posted before Close can still be in the queue afterwards; with the viewer gone it
    // is dropped here. Types other than 0 are ignored.
    if (!viewer_ || type != 0) return;
    if (code == 0) {
        connected_ = true;
        frame_.SetElapsedTimeClock(kMsClockStart);
        return;
    }
    HandleError(code);
}

// Codes without a row in the error table do nothing. A row without a box number shows its status
// text at most, and the session goes on.
void MS_ImageSessionSeam::HandleError(int code) {
    const MS_ErrorRow* row = MS_FindViewerError(code);
    if (!row || ending_) return;
    if (row->status) frame_.ShowStatusText(row->status, kMsStatusTemporary);
    const uint32_t box = app_.solo() ? row->box_solo : row->box;
    if (!box) return;
    // Once open, a launcher's tool shows only the access-privilege box.
    const bool show_box = !connected_ || !app_.launcher() || box == 61240;
    // Set before the box opens, because its event loop can deliver further viewer events; a second
    // error then returns at the top instead of opening another box or closing twice.
    ending_ = true;
    if (show_box)
        (void)ShowResourceMessageBox(nullptr, box, kMsStrAppTitle,
                                     platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
    Close();
    // With "-solo" the tool stays, unconnected.
    if (!app_.CloseTool(box != kStrOtherToolInUse)) frame_.SetTitle(false);
    ending_ = false;
}
