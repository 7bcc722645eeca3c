// MS_QtAppHost (see ms_app_host.h).
#include "tools/motionsetup/qt/ms_app_host.h"

#include "platform-qt/qt_ui_services.h"
#include "tools/motionsetup/qt/ms_about_dialog.h"
#include "tools/motionsetup/qt/ms_frame_texts.h"

MS_QtAppHost::MS_QtAppHost(platform::qt::WindowInstances& instances, platform::clock::Clock& clock)
    : instances_(instances), clock_(clock) {}

MS_QtAppHost::~MS_QtAppHost() {
    view_.reset();
    if (frame_) instances_.Unpublish(frame_.get());
}

platform::ui::WindowHandle MS_QtAppHost::FindVisibleWindow(std::u16string_view title) {
    std::vector<platform::qt::WindowEntry> entries =
        instances_.Find(QString::fromUtf16(title.data(), qsizetype(title.size())));
    if (entries.empty()) return nullptr;
    found_.push_back(std::move(entries.front()));
    return reinterpret_cast<platform::ui::WindowHandle>(uintptr_t(found_.size()));
}

const platform::qt::WindowEntry* MS_QtAppHost::Entry(platform::ui::WindowHandle window) const {
    const uintptr_t n = reinterpret_cast<uintptr_t>(window);
    return n >= 1 && n <= found_.size() ? &found_[n - 1] : nullptr;
}

void MS_QtAppHost::ActivateWindow(platform::ui::WindowHandle window) {
    // Best effort: a window that is gone meanwhile is simply not raised.
    if (const platform::qt::WindowEntry* entry = Entry(window))
        (void)platform::qt::WindowInstances::Send(*entry, platform::qt::kWindowActivate);
}

void MS_QtAppHost::PostClose(platform::ui::WindowHandle window) {
    if (const platform::qt::WindowEntry* entry = Entry(window))
        (void)platform::qt::WindowInstances::Send(*entry, platform::qt::kWindowClose);
}

bool MS_QtAppHost::CreateMainWindow(bool solo) {
    const CKxsHost* record = app_ ? app_->host() : nullptr;
    if (record) host_ = record->host();
    frame_ = std::make_unique<CMainFrame>(clock_, record ? &host_ : nullptr);
    frame_->SetAboutHandler(
        [this] { MS_ShowAbout(frame_.get(), [this] { return app_ ? app_->exit_code() : 0; }); });
    if (!solo) frame_->RemoveSoloCommands();
    // A camera on the command line counts as connected from the start: the title is the one later
    // starts for the same camera look for.
    frame_->setWindowTitle(platform::qt::to_qstring(MS_FrameTitle(record != nullptr, &host_)));
    instances_.Publish(frame_.get());
    frame_->show();
    if (app_) {
        view_ = std::make_unique<CMotionSetupView>(*app_, *frame_, clock_);
        // Once the event loop runs: its errors show boxes and may close the window.
        QMetaObject::invokeMethod(
            frame_.get(), [this] { view_->OnInitialUpdate(); }, Qt::QueuedConnection);
    }
    return true;
}

void MS_QtAppHost::CloseMainWindow() {
    if (!frame_) return;
    QMetaObject::invokeMethod(
        frame_.get(),
        [frame = QPointer<CMainFrame>(frame_.get())] {
            if (frame) frame->close();
        },
        Qt::QueuedConnection);
}
