// The main view's decisions without windows: which of its commands a menu
// id names, when a command is enabled, and which layout it shows first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CanvasSystem;
class LayoutBase;

// The main view's command groups (menu and accelerator ids share a group).
enum class CUI_ViewCommand {
    kNone,
    kCut,             // 57635
    kCopy,            // 57634
    kPaste,           // 57637
    kDelete,          // 57632
    kSelectAll,       // 57642
    kCameraSelector,  // 32773, 32786
    kTimeline,        // 32774, 678
    kLiveEvents,      // 32776, 124
    kCameraControl,   // 32779, 680
    kCaptions,        // 32780, 682
    kSearchEvents,    // 32775, 679
    kAudioPanel,      // 32791, 32790
};

// The group of a command id; kNone for ids the main view does not answer.
CUI_ViewCommand CUI_MainViewCommand(uint32_t id);

// What the enabling depends on besides the edit commands (the slate answers those).
struct CUI_ViewCommandFacts {
    bool uses_storage_server = false;
    bool window_exists = false;  // the window the command shows or hides
};

// Whether a command other than the edit commands is enabled: the timeline,
// live events and search only with a storage server, and every window
// command only while its window exists.
bool CUI_MainViewCommandEnabled(CUI_ViewCommand command, const CUI_ViewCommandFacts& facts);

// The edit commands: their enabling is the layout slate's.
bool CUI_IsEditCommand(CUI_ViewCommand command);

// The layout shown when the main view is made: `current` when the model's
// layout tree still holds it; else, when the tree has items, the first layout
// of the personal folder, else of the shared one; null: start a new layout.
LayoutBase* CUI_ChooseFirstLayout(const CanvasSystem* model, LayoutBase* current);

// What a lost storage-server connection does to the tracked modal dialogs,
// given whether each is on the screen, in opening order. Those opened before
// the first one not yet shown are told to close, innermost first (nested
// modal loops unwind in that order); the view is rebuilt only when every one
// of them was shown, for a dialog still to come would outlive the view.
struct CUI_LostConnectionPlan {
    std::vector<size_t> reject;  // indices into the opening order, innermost first
    bool restart = false;
};
CUI_LostConnectionPlan CUI_PlanLostConnection(const std::vector<bool>& shown);
