// LayoutPanel: the main view's child window of the video area. It holds the layout slate core (a
// member: the core lives exactly as long as the panel), a thin top strip and the slate window
// below it. This is the main view's whole interface to the layouts: show an item, the current
// item, the captions, the header in full screen, the edit commands with their enabling, and the
// selection subject the camera control and audio windows follow. UI thread only.
#pragma once

#include <QWidget>
#include <cstdint>

#include "nvr/viewer/layouts/layout_slate_core.h"
#include "platform/ui/command_router.h"

class LayoutMfcSlate;
class LayoutSelectionState;

// The top strip's height while it is shown.
inline constexpr int32_t kLayoutPanelStrip = 6;

class LayoutPanel : public QWidget {
  public:
    // A child of `parent`; `host` (not owned, outlives the panel; null: the defaults) is the main
    // view's side of the slate. The slate window is created at once.
    explicit LayoutPanel(QWidget* parent = nullptr, LayoutSlateHost* host = nullptr);
    // The slate window goes first (it closes the layout), then the core.
    ~LayoutPanel() override;

    LayoutSlateCore& Core() { return core_; }
    LayoutMfcSlate* SlateWindow() const { return slate_; }

    // Shows a layout (or, for another item, the first personal, else shared layout); with `ask`
    // the save question may come first. False when nothing was shown.
    bool ShowLayoutItem(LayoutBase* item, bool ask) { return core_.ShowLayoutItem(item, ask); }
    // The item shown last (process-wide), and a new untitled layout.
    static LayoutBase* CurrentItem() { return GetCurrentLayout(); }
    void NewLayout() { core_.NewLayout(); }

    // 6 while the top strip is shown, else 0.
    int32_t GetStripHeight() const { return top_strip_ ? kLayoutPanelStrip : 0; }
    // Full screen hides the strip and the slate's header; leaving it shows them again.
    void SetHeaderHidden(bool hidden);
    // Flips [Viewing Screen] ShowVideoCaptions and has every tile re-lay its caption.
    void ToggleCaptions();
    bool AreCaptionsShown() const;

    // The edit commands (cut, copy, paste, delete, select all: the slate window's ids) and their
    // enabling, forwarded to the slate.
    bool ExecuteEditCommand(int32_t id);
    platform::ui::CommandState EditCommandState(int32_t id) const;

    // The selection the camera control and audio windows follow.
    LayoutSelectionState& SelectionSubject() { return core_.SelectionState(); }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void LayOutSlate();

    LayoutSlateCore core_;
    LayoutMfcSlate* slate_ = nullptr;  // a child window, deleted first
    bool top_strip_ = true;
};
