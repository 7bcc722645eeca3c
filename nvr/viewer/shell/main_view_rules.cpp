// The main view's decisions without windows (see main_view_rules.h).
#include "nvr/viewer/shell/main_view_rules.h"

#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"

namespace {

// Maps menu and accelerator ids to the main view's commands, tells which are enabled, and picks
// the first layout and the handling of a lost connection. The functions keep no state and work
// only from their arguments and the constant table. An id goes through CUI_MainViewCommand first,
// and its command then goes to the enabling checks.
struct CommandId {
    uint32_t id;
    CUI_ViewCommand command;
};

constexpr CommandId kCommands[] = {
    {57635, CUI_ViewCommand::kCut},
    {57634, CUI_ViewCommand::kCopy},
    {57637, CUI_ViewCommand::kPaste},
    {57632, CUI_ViewCommand::kDelete},
    {57642, CUI_ViewCommand::kSelectAll},
    {32773, CUI_ViewCommand::kCameraSelector},
    {32786, CUI_ViewCommand::kCameraSelector},
    {32774, CUI_ViewCommand::kTimeline},
    {678, CUI_ViewCommand::kTimeline},
    {32776, CUI_ViewCommand::kLiveEvents},
    {124, CUI_ViewCommand::kLiveEvents},
    {32779, CUI_ViewCommand::kCameraControl},
    {680, CUI_ViewCommand::kCameraControl},
    {32780, CUI_ViewCommand::kCaptions},
    {682, CUI_ViewCommand::kCaptions},
    {32775, CUI_ViewCommand::kSearchEvents},
    {679, CUI_ViewCommand::kSearchEvents},
    {32791, CUI_ViewCommand::kAudioPanel},
    {32790, CUI_ViewCommand::kAudioPanel},
};

}  // namespace

CUI_ViewCommand CUI_MainViewCommand(uint32_t id) {
    for (const CommandId& c : kCommands)
        if (c.id == id) return c.command;
    return CUI_ViewCommand::kNone;
}

bool CUI_IsEditCommand(CUI_ViewCommand command) {
    switch (command) {
        case CUI_ViewCommand::kCut:
        case CUI_ViewCommand::kCopy:
        case CUI_ViewCommand::kPaste:
        case CUI_ViewCommand::kDelete:
        case CUI_ViewCommand::kSelectAll:
            return true;
        default:
            return false;
    }
}

// Edit commands and kNone fall to the default and give false, so a caller must sort out the edit
// commands with CUI_IsEditCommand before it relies on this answer.
bool CUI_MainViewCommandEnabled(CUI_ViewCommand command, const CUI_ViewCommandFacts& facts) {
    switch (command) {
        case CUI_ViewCommand::kTimeline:
        case CUI_ViewCommand::kLiveEvents:
        case CUI_ViewCommand::kSearchEvents:
            return facts.uses_storage_server && facts.window_exists;
        case CUI_ViewCommand::kCameraSelector:
        case CUI_ViewCommand::kCameraControl:
        case CUI_ViewCommand::kCaptions:
        case CUI_ViewCommand::kAudioPanel:
            return facts.window_exists;
        default:
            return false;
    }
}

LayoutBase* CUI_ChooseFirstLayout(const CanvasSystem* model, LayoutBase* current) {
    if (model == nullptr) return nullptr;
    LayoutFolder* root = model->GetLayoutsFolder();
    if (root == nullptr) return nullptr;
    if (current != nullptr && root->ContainsItem(current)) return current;
    // An empty tree ends the search here, before the personal and shared folders are looked at.
    if (root->GetItems().empty()) return nullptr;
    if (Layout* layout = model->FindFirstLayout(model->GetPersonalLayouts())) return layout;
    return model->FindFirstLayout(model->GetSharedLayouts());
}

CUI_LostConnectionPlan CUI_PlanLostConnection(const std::vector<bool>& shown) {
    CUI_LostConnectionPlan plan;
    size_t reached = 0;
    while (reached < shown.size() && shown[reached]) ++reached;
    // The index counts one too high because an unsigned value cannot go below zero. For shown,
    // shown, not shown, shown, `reached` is 2 and `reject` becomes 1, 0; the fourth dialog is left
    // alone.
    for (size_t i = reached; i > 0; --i) plan.reject.push_back(i - 1);
    // With no dialogs at all, 0 equals 0 and the restart goes ahead at once.
    plan.restart = reached == shown.size();
    return plan;
}
