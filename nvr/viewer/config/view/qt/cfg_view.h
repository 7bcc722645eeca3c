// CFGView: the configuration view, "Configuration and Preferences", which the main frame shows
// in place of the main view. It owns the configuration sheet with the pages the user's rights
// give (Camera Summary, Recording Schedules, Viewer Settings (Admin), Viewer Settings), and it
// is where the pages meet: the working configuration is re-made here (RefreshPages), a save's
// wait is kept here (the wait event, the "Please wait..." box, the pump of the view's own
// messages), error boxes of the pages come up here once at a time, and the lock of the working
// configuration lives here.
//
// One view at a time: the constructor publishes it as g_pCFGView, the destructor clears it;
// pages and reply handlers reach the view only through it. Messages 3328-3331 (config_view_rules.h)
// may be posted to the view from any thread; everything else is UI thread only.
//
// A save: a page resets the wait event before its first request, notes each reply of the save
// it handles (NoteSaveReply), and ends the save with 3330, which closes the wait box, shows
// its error (when it names one) and sets the event. The waits (ShowWaitDialog, the modal box;
// WaitWithMessagePump, the view's own messages alone) also end when no reply of the save was
// handled for the administration client's connect and receive time-outs plus 30 s: the save
// is then given up as failed, with string 469, as 3330 would end it.
//
// Destruction: every administration connection is released, then the pages and the sheet go;
// replies still queued for a page are freed with their messages, unread.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "nvr/viewer/config/view/config_view_rules.h"
#include "platform-qt/posted_message.h"
#include "platform/clock/clock.h"
#include "platform/thread/event.h"
#include "platform/ui/command_router.h"

class CCFG_ConfigPropertySheet;
class CCFG_PS_AdminSettingsPage;
class CCFG_PS_CameraSummaryPage;
class CCFG_PS_GeneralSettingsPage;
class CCFG_PS_RecordingSchedulePage;
class NVR_PropertyPage;
class nvr_WaitConnectionCloseDlg;

class CFGView : public QWidget {
  public:
    // `clock` times a save's bound (tests give a fake one); it must outlive the view.
    explicit CFGView(QWidget* parent = nullptr,
                     platform::clock::Clock& clock = platform::clock::real_clock());
    ~CFGView() override;
    CFGView(const CFGView&) = delete;
    CFGView& operator=(const CFGView&) = delete;

    // The pages by the application's rights (none without an application: the general page
    // alone), the working configuration made from the model, and the sheet on the view.
    void CreatePages();
    // The active page's save question, then the wait for a save outstanding: 0 stay (Cancel),
    // otherwise 1. Only after CreatePages.
    int32_t ApplyActivePage();
    // The Recording Schedules page is the active one and a schedule item dialog of it runs.
    bool IsScheduleEdited() const;
    // A save is outstanding or a schedule item dialog runs: the view may not be left now.
    bool IsBusy() const;

    // Posts 3328 with the page that caused the refresh (null: none). Any thread.
    void PostRefreshPages(NVR_PropertyPage* sender);
    // The working configuration made again from the model (connections released and made
    // again), the Camera Summary and Recording Schedules pages told, unless one is `sender`.
    void RefreshPages(NVR_PropertyPage* sender);

    // A save begins: the wait event is reset and the save's bound starts.
    void ResetWaitEvent();
    // A reply of the save outstanding was handled: its bound starts again.
    void NoteSaveReply();
    bool IsSaveOutstanding() const { return !wait_event_.is_set(); }
    // Returns once no save is outstanding, delivering meanwhile the view's own messages alone.
    // False when the save was given up at its bound.
    bool WaitWithMessagePump();
    // Runs the "Please wait..." box modally until 3330 closes it (at once when no save is
    // outstanding). False when the save was given up at its bound.
    bool ShowWaitDialog();
    // The lock of the working configuration (the schedule pages take it; it may be re-entered).
    std::recursive_mutex& GetLock() { return lock_; }

    // A command reaches the active page first, then the view; a command routed back to the
    // view from inside that is not handled. Whether it ran.
    bool RouteCommand(int32_t command);
    platform::ui::CommandState CommandState(int32_t command) const;

    CCFG_ConfigPropertySheet* Sheet() const { return sheet_.get(); }
    CCFG_PS_CameraSummaryPage* SummaryPage() const { return summary_page_.get(); }
    CCFG_PS_RecordingSchedulePage* SchedulePage() const { return schedule_page_.get(); }
    CCFG_PS_GeneralSettingsPage* GeneralPage() const { return general_page_.get(); }
    CCFG_PS_AdminSettingsPage* AdminPage() const { return admin_page_.get(); }
    // The view's window as the posts find it.
    platform::ui::WindowHandle Handle() const { return handle_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void customEvent(QEvent* event) override;

  private:
    class SaveBoundWatch;
    void ShowError(uintptr_t string_id, uintptr_t once);
    void CloseWait(uintptr_t string_id, uintptr_t once);
    // The save's bound has passed with no reply: the save fails with 469.
    void GiveUpSave();
    platform::clock::MonoTime SaveDeadline() const { return last_save_reply_ + save_bound_; }
    void CheckSaveBound();
    void PlaceSheet();

    platform::clock::Clock& clock_;
    platform::ui::WindowHandle handle_ = nullptr;
    std::unique_ptr<CCFG_ConfigPropertySheet> sheet_;
    std::unique_ptr<CCFG_PS_CameraSummaryPage> summary_page_;
    std::unique_ptr<CCFG_PS_RecordingSchedulePage> schedule_page_;
    std::unique_ptr<CCFG_PS_GeneralSettingsPage> general_page_;
    std::unique_ptr<CCFG_PS_AdminSettingsPage> admin_page_;
    platform::thread::Event wait_event_{platform::thread::Event::Reset::kManual, true};
    // The save's "Please wait..." box: only 3330 (or the save's bound) closes it.
    std::unique_ptr<nvr_WaitConnectionCloseDlg> wait_dialog_;
    std::recursive_mutex lock_;
    CFG_ErrorBoxGate error_box_;
    platform::clock::MonoTime last_save_reply_{};
    std::chrono::milliseconds save_bound_{0};
    bool save_given_up_ = false;
    // The bound while the wait box runs: a real-time timer, and the clock's changes.
    QTimer save_bound_timer_;
    platform::qt::MessageReceiver save_bound_receiver_;
    std::unique_ptr<SaveBoundWatch> save_bound_watch_;
    platform::ui::CommandRouter commands_;
};

// The one configuration view while it exists, else null. UI thread.
extern CFGView* g_pCFGView;
