// CMotionSetupView (see ms_view.h).
#include "tools/motionsetup/qt/ms_view.h"

#include <QFrame>
#include <QHBoxLayout>

#include "tools/motionsetup/core/ms_settings.h"
#include "tools/motionsetup/qt/ms_main_frame.h"

namespace {

// The sheet's client size at the medium display size, and the panel's (dialog 228).
constexpr int kSheetWidth = 420, kSheetHeight = 470;
constexpr int kPanelWidth = 240, kPanelHeight = 470;

// The constructor registers a handler for these ids and no others, so a message the controller
// posts to its window reaches OnMessage only if its id stands here. A new message needs its line
// in this table as well as its case in the controller.
constexpr uint32_t kViewMessages[] = {
    kMsMsgConnect,       kMsMsgCameraOperation, kMsMsgChildSend,    kMsMsgChildNotify,
    kMsMsgControlRight,  kMsMsgCameraValue,     kMsMsgPresetList,   kMsMsgSettingsLoaded,
    kMsMsgSettingsSaved, kMsMsgRecordingError,  kMsMsgCameraStatus, kMsMsgMdStatusResult,
    kMsMsgSetMode,       kMsMsgError,
};

}  // namespace

CMotionSetupView::CMotionSetupView(CMotionSetupApp& app, CMainFrame& frame, platform::clock::Clock& clock)
    : QWidget(frame.ViewArea()), frame_(frame), receiver_(std::make_unique<platform::qt::MessageReceiver>()) {
    setObjectName("MotionSetupView");
    // The receiver is made in the initializer list because the controller takes its handle here.
    controller_ = std::make_unique<MS_SessionController>(app, *this, receiver_->handle(), clock);
    for (uint32_t message : kViewMessages)
        receiver_->on(message, [this](platform::thread::Message& m) { controller_->OnMessage(m); });

    CMotionSetupDoc::Options options;
    options.recording_available = app.recording_available();
    options.second_language = app.IsLocalizedResourceLoaded();
    document_ = std::make_unique<CMotionSetupDoc>(app.host(), options, clock);
    document_->SetViewListener(controller_.get());
    controller_->SetDocument(document_.get());
    controller_->SetFrameListener(&frame);

    // The user settings: the recording limits, the display size (written back as applied, so a
    // value out of range is stored as the medium size it reads as) and the toolbar.
    controller_->ReadSettings(MS_ReadSettings());
    (void)MS_WriteSetting("ScreenSize", uint32_t(controller_->screen_size()));
    // This is a post to the frame, so the toolbar changes once the event loop handles it, not
    // before the constructor returns.
    frame.ShowToolbar(controller_->toolbar_shown());
    frame.SetCommandHandler(
        [this](uint32_t command) {
            // A command may change what the menu allows, so the states are asked again as soon as
            // it returns.
            controller_->OnCommand(command);
            frame_.UpdateCommandStates();
        },
        [this](uint32_t command) { return controller_->CommandState(command); });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    sheet_ = new QWidget(this);
    sheet_->setObjectName("MotionSetupImageSheet");
    sheet_->setFixedSize(kSheetWidth, kSheetHeight);
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setLineWidth(2);
    panel_ = new QWidget(this);
    panel_->setObjectName("MotionSetupPanel");
    panel_->setMinimumSize(kPanelWidth, kPanelHeight);
    row->addWidget(sheet_);
    row->addWidget(separator);
    row->addWidget(panel_, 1);

    auto* area = new QHBoxLayout(frame.ViewArea());
    area->setContentsMargins(0, 0, 0, 0);
    area->addWidget(this);
    // Comes last, so that the frame has no view to ask until the controller, the document and the
    // sheet all exist.
    frame.SetViewCtrl(this);
}

CMotionSetupView::~CMotionSetupView() {
    // Both handlers capture this view, so the frame must drop them, and its pointer to the view,
    // before the members go.
    frame_.SetCommandHandler(nullptr, nullptr);
    frame_.SetViewCtrl(nullptr);
    // The engines stop before the controller they report to goes.
    document_->SetViewListener(nullptr);
    // Ended by hand rather than left to the members' destruction, so that the controller still has
    // its frame listener while the document goes.
    document_.reset();
    controller_->SetFrameListener(nullptr);
}

// The size is left untouched, so a caller may use it only after a true result.
bool CMotionSetupView::GetDisplaySize(MS_Size*) const {
    // The display size comes with the image sheet's pages.
    return false;
}

MS_Size CMotionSetupView::GetSheetSize() const {
    // The 10 is the row's spacing between sheet and separator: 420 + 10 gives 430 by 470. The
    // fixed size sets width() at once, so this holds before the window is shown.
    return {sheet_->width() + 10, sheet_->height()};
}

MS_Size CMotionSetupView::GetMinWindowSize() const {
    // With the present constants the width is 420 + 10 + 240 + 22 = 692 and the height is the
    // larger of 470 and 480, so 480.
    return {sheet_->width() + 10 + kPanelWidth + 22, std::max(sheet_->height(), kPanelHeight + 10)};
}

bool CMotionSetupView::CanClose() {
    return controller_->CanClose();
}

void CMotionSetupView::RedrawSheet() {
    // Only schedules a repaint: several calls before the event loop runs are merged into one.
    sheet_->update();
}
