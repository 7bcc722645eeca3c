// The layout menu of the slate: grids, revert, new, the sequence commands, save, save as,
// organize and the stored layouts, as the named-section menu the slate tracks and as the plain
// menu of fixed command ids that another window shows and routes back.
//
// BuildLayoutMenu: sections "manageLayouts" and "openLayouts", stored items numbered from 100 depth
// first; the background's and the header picture's menu (OpenLayoutMenu); the plain form
// (AddPlainLayoutMenu / OnPlainMenuCommand, ids 23002-23017, routed by
// LayoutMfcSlate::OnMenuCommand). RunLayoutMenuCommand: the grids, revert (the model layout again
// without a question; an untitled one stays untitled), the custom grid (ChooseCustomGrid), new and
// edit sequence (EditLayoutSequence), pause and resume, save, save as and organize
// (OrganizeLayouts).
#include <vector>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/slate_menu.h"
#include "nvr/viewer/foundation/slate/window_services.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "platform/ui/ui_services.h"

using platform::ui::IDNO;

namespace {

// The grid kinds' texts, kind 0 to 5.
constexpr uint32_t kGridTexts[] = {408, 409, 410, 609, 411, 413};
constexpr uint32_t IDS_LAYOUT_GRIDS = 414, IDS_REVERT = 498, IDS_NEW_LAYOUT = 412, IDS_NEW_SEQUENCE = 149,
                   IDS_EDIT_SEQUENCE = 151, IDS_PAUSE_SEQUENCE = 152, IDS_RESUME_SEQUENCE = 153,
                   IDS_SAVE = 595, IDS_SAVE_AS = 596, IDS_ORGANIZE = 415;
// The menu images: a layout, a folder, a sequence, the image list's pictures in that order.
constexpr int32_t kImageLayout = 0, kImageFolder = 1, kImageSequence = 2;
constexpr uint32_t kMenuPictures[] = {kLayoutItemPicture, kLayoutFolderPicture, kLayoutSequencePicture};
constexpr int32_t kFirstItemNumber = 100;

// The layouts and sequences of a folder, depth first, in the menu's order.
void AppendFolderItems(SaMenu& menu, const LayoutFolder& folder, std::vector<uint64_t>& numbered) {
    for (LayoutBase* item : folder.GetItems()) {
        if (auto* sub = dynamic_cast<LayoutFolder*>(item)) {
            SaMenu* submenu = menu.AppendSubmenu(SaEscapeAmpersands(sub->GetName()), 0, kImageFolder);
            AppendFolderItems(*submenu, *sub, numbered);
            menu.AppendItem(submenu);
            continue;
        }
        const bool sequence = dynamic_cast<LayoutSequence*>(item) != nullptr;
        if (!sequence && dynamic_cast<Layout*>(item) == nullptr) continue;
        menu.AppendOption(SaEscapeAmpersands(item->GetName()), kFirstItemNumber + int32_t(numbered.size()), 0,
                          sequence ? kImageSequence : kImageLayout);
        numbered.push_back(item->GetId());
    }
}

}  // namespace

LayoutMenuState LayoutSlateCore::GetLayoutMenuState() const {
    LayoutMenuState s;
    s.layout_shown = working_ != nullptr;
    s.grid_kind = working_ ? working_->GetSizeKind() : -1;
    s.sequence = displayer_ && displayer_->IsSequence();
    if (s.sequence) {
        s.paused = displayer_->IsPaused();
        LayoutBase* shown = displayer_->GetLayout();
        LayoutFolder* shared = theCanvasSystem ? theCanvasSystem->GetSharedLayouts() : nullptr;
        s.sequence_editable = !(shared && shown && shared->ContainsItem(shown) && !host_->IsAdministrator());
    }
    return s;
}

bool LayoutSlateCore::BuildContextMenu(SaMenu* menu, SaPoint p) {
    (void)p;
    if (menu == nullptr) return false;
    BuildLayoutMenu(*menu);
    return true;
}

void LayoutSlateCore::BuildLayoutMenu(SaMenu& menu) {
    const LayoutMenuState s = GetLayoutMenuState();
    SaMenuContextMgr* mgr = menu.GetContextManager();
    mgr->SelectContext(kManageLayoutsSection);
    SaMenu* grids = menu.AppendSubmenu(CUI_Text(IDS_LAYOUT_GRIDS), 0, -1);
    for (int32_t kind = 0; kind <= kLayoutGridCustom; ++kind)
        grids->AppendOption(CUI_Text(kGridTexts[kind]), kind, kind == s.grid_kind ? SA_MF_CHECKED : 0, -1);
    menu.AppendItem(grids);
    menu.AppendSeparator();
    menu.AppendOption(CUI_Text(IDS_REVERT), kLayoutMenuRevert, 0, -1);
    menu.AppendOption(CUI_Text(IDS_NEW_LAYOUT), kLayoutMenuNewLayout, 0, -1);
    menu.AppendOption(CUI_Text(IDS_NEW_SEQUENCE), kLayoutMenuNewSequence, 0, -1);
    if (s.sequence) {
        menu.AppendOption(CUI_Text(IDS_EDIT_SEQUENCE), kLayoutMenuEditSequence,
                          s.sequence_editable ? 0 : SA_MF_GRAYED, -1);
        if (s.paused) {
            menu.AppendOption(CUI_Text(IDS_RESUME_SEQUENCE), kLayoutMenuResume, 0, -1);
        } else {
            menu.AppendOption(CUI_Text(IDS_PAUSE_SEQUENCE), kLayoutMenuPause, 0, -1);
        }
    }
    menu.AppendOption(CUI_Text(IDS_SAVE), kLayoutMenuSave, 0, -1);
    menu.AppendOption(CUI_Text(IDS_SAVE_AS), kLayoutMenuSaveAs, 0, -1);
    menu.AppendOption(CUI_Text(IDS_ORGANIZE), kLayoutMenuOrganize, 0, -1);
    menu.AppendSeparator();
    // The stored layouts: the shared folder's (with a storage server) and the personal folder's.
    mgr->SelectContext(kOpenLayoutsSection);
    if (WindowServices* window = Services())
        mgr->SetImageList(window->MakeImageList(kMenuPictures, kLayoutItemPictureSide));
    menu_items_.clear();
    if (theCanvasSystem == nullptr) return;
    if (host_->UsesStorageServer() && theCanvasSystem->GetSharedLayouts()) {
        AppendFolderItems(menu, *theCanvasSystem->GetSharedLayouts(), menu_items_);
        menu.AppendSeparator();
    }
    if (theCanvasSystem->GetPersonalLayouts())
        AppendFolderItems(menu, *theCanvasSystem->GetPersonalLayouts(), menu_items_);
}

void LayoutSlateCore::OnMenuCommand(SaMenu* menu, SaPoint p) {
    (void)p;
    SaMenuContextMgr* mgr = menu ? menu->GetContextManager() : nullptr;
    if (mgr == nullptr) return;
    if (const int32_t value = mgr->ChosenValue(kManageLayoutsSection); value >= 0) {
        RunLayoutMenuCommand(value);
        return;
    }
    const int32_t number = mgr->ChosenValue(kOpenLayoutsSection) - kFirstItemNumber;
    if (number < 0 || size_t(number) >= menu_items_.size() || theCanvasSystem == nullptr) return;
    // The shared folder first when it was listed, then the personal folder.
    const uint64_t id = menu_items_[size_t(number)];
    LayoutBase* item = nullptr;
    if (host_->UsesStorageServer())
        item = theCanvasSystem->FindLayoutById(id, theCanvasSystem->GetSharedLayouts());
    if (item == nullptr) item = theCanvasSystem->FindLayoutById(id, theCanvasSystem->GetPersonalLayouts());
    if (item != nullptr) (void)ShowLayoutItem(item, true);
}

void LayoutSlateCore::OpenLayoutMenu(SaPoint p) {
    Dc* dc = PreparedDc();
    if (dc == nullptr) return;
    NewContextMenu();
    BuildLayoutMenu(*ContextMenu());
    const int32_t chosen = TrackContextMenu(*dc, p, false);
    if (chosen == 0) return;
    ContextMenu()->GetContextManager()->SetChosenCommand(chosen);
    OnMenuCommand(ContextMenu(), p);
}

void LayoutSlateCore::AddPlainLayoutMenu(PlatformMenu& menu) {
    const LayoutMenuState s = GetLayoutMenuState();
    plain_grid_menus_.clear();
    auto* grids = plain_grid_menus_.emplace_back(std::make_unique<PlatformMenu>()).get();
    for (int32_t kind = 0; kind <= kLayoutGridCustom; ++kind)
        grids->Append(kind == s.grid_kind ? SA_MF_CHECKED : 0, kLayoutPlainGridFirst + kind,
                      CUI_Text(kGridTexts[kind]), nullptr);
    menu.AppendPopup(0, grids, CUI_Text(IDS_LAYOUT_GRIDS), nullptr);
    menu.Append(SA_MF_SEPARATOR, 0, u"-", nullptr);
    menu.Append(0, kLayoutPlainRevert, CUI_Text(IDS_REVERT), nullptr);
    menu.Append(0, kLayoutPlainNewLayout, CUI_Text(IDS_NEW_LAYOUT), nullptr);
    menu.Append(0, kLayoutPlainNewSequence, CUI_Text(IDS_NEW_SEQUENCE), nullptr);
    if (s.sequence) {
        menu.Append(s.sequence_editable ? 0 : SA_MF_GRAYED, kLayoutPlainEditSequence,
                    CUI_Text(IDS_EDIT_SEQUENCE), nullptr);
        if (s.paused) {
            menu.Append(0, kLayoutPlainResume, CUI_Text(IDS_RESUME_SEQUENCE), nullptr);
        } else {
            menu.Append(0, kLayoutPlainPause, CUI_Text(IDS_PAUSE_SEQUENCE), nullptr);
        }
    }
    menu.Append(0, kLayoutPlainSave, CUI_Text(IDS_SAVE), nullptr);
    menu.Append(0, kLayoutPlainSaveAs, CUI_Text(IDS_SAVE_AS), nullptr);
    menu.Append(0, kLayoutPlainOrganize, CUI_Text(IDS_ORGANIZE), nullptr);
}

bool LayoutSlateCore::OnPlainMenuCommand(int32_t id) {
    struct Route {
        int32_t id, value;
    };
    static constexpr Route kRoutes[] = {
        {kLayoutPlainRevert, kLayoutMenuRevert},
        {kLayoutPlainNewLayout, kLayoutMenuNewLayout},
        {kLayoutPlainNewSequence, kLayoutMenuNewSequence},
        {kLayoutPlainEditSequence, kLayoutMenuEditSequence},
        {kLayoutPlainPause, kLayoutMenuPause},
        {kLayoutPlainResume, kLayoutMenuResume},
        {kLayoutPlainSave, kLayoutMenuSave},
        {kLayoutPlainSaveAs, kLayoutMenuSaveAs},
        {kLayoutPlainOrganize, kLayoutMenuOrganize},
    };
    if (id >= kLayoutPlainGridFirst && id <= kLayoutPlainGridFirst + kLayoutGridCustom) {
        RunLayoutMenuCommand(id - kLayoutPlainGridFirst);
        return true;
    }
    for (const Route& r : kRoutes)
        if (r.id == id) {
            RunLayoutMenuCommand(r.value);
            return true;
        }
    return false;
}

void LayoutSlateCore::RunLayoutMenuCommand(int32_t value) {
    if (value >= kLayoutGridNone && value < kLayoutGridCustom) {
        if (working_ == nullptr) return;
        working_->SetSizeKind(value);
        ApplyGridOrigin();
        return;
    }
    switch (value) {
        case kLayoutGridCustom:
            ChooseCustomGrid();
            break;
        case kLayoutMenuRevert:
            // The model layout again, without a question. An untitled layout shows as it was made
            // and stays untitled: a later Save still asks for its name and folder (it lies in no
            // folder, so a plain save would keep nothing).
            if (model_ != nullptr) {
                const bool untitled = !saved_;
                if (ShowLayoutItem(model_, false) && untitled) saved_ = false;
            }
            break;
        case kLayoutMenuNewLayout:
            NewLayout();
            break;
        case kLayoutMenuNewSequence:
            if (working_ != nullptr) (void)EditLayoutSequence(nullptr);
            break;
        case kLayoutMenuEditSequence:
            if (auto* sequence = dynamic_cast<LayoutSequence*>(GetDisplayedItem())) (void)EditLayoutSequence(sequence);
            break;
        case kLayoutMenuResume:
            ResumeLayoutDisplayer();
            break;
        case kLayoutMenuOrganize:
            OrganizeLayouts();
            break;
        case kLayoutMenuPause:
            pauseLayoutDisplayer();
            break;
        case kLayoutMenuSave:
        case kLayoutMenuSaveAs:
            if (working_ == nullptr || ConfirmTileCount(2) == IDNO) break;
            (void)(value == kLayoutMenuSave ? SaveLayout() : SaveLayoutAs());
            break;
        default:
            break;
    }
}
