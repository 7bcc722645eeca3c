// The layout slate core: showing, closing and saving layouts, the tiles' stop, the grid and the
// header, the timers, the selection and the play modes of the selected tiles.
#include "nvr/viewer/layouts/layout_slate_core.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "nvr/viewer/camera/kxc_main_thread.h"
#include "nvr/viewer/events/event_priority_colors.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/nvr_log.h"
#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/layouts/layout_icon_group.h"
#include "nvr/viewer/layouts/layout_selection_state.h"
#include "nvr/viewer/layouts/layout_sequence_displayer.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/dde_server.h"
#include "nvr/viewer/shell/master_server_list.h"
#include "nvr/viewer/shell/model_caches.h"
#include "nvr/viewer/shell/status_figures.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/text/format.h"
#include "platform/text/locale.h"
#include "platform/ui/ui_services.h"

using platform::ui::IDCANCEL;
using platform::ui::IDNO;
using platform::ui::IDYES;

namespace {

// The item last passed to ShowLayoutItem, shared by all slates and not owned here. The slate's
// destructor clears it when it points at an item that slate owned.
LayoutBase* g_current_item = nullptr;

// Rounds a frame rate as the settings mean it: x + 0.50001, then floor.
int64_t RoundRate(double rate) {
    // 24.4 gives 24 and 24.5 gives 25. NaN and infinity become 0, and the clamp keeps the cast to
    // an integer within its defined range.
    const double r = std::floor(rate + 0.50001);
    return std::isfinite(r) ? int64_t(std::clamp(r, -1e9, 1e9)) : 0;
}

// The window-table state of a play mode: 1 live, 3 paused or stepped, 2 any other play.
int32_t TableStateOf(int32_t mode) {
    if (mode == kPmLive) return kViewerWindowLive;
    if (mode == pmPaused || mode == pmNudgeForward || mode == pmNudgeBackward) return kViewerWindowFastOrStepped;
    return kViewerWindowPlayback;
}

}  // namespace

LayoutBase* GetCurrentLayout() {
    return g_current_item;
}

// Forgets the pointer only; the item itself is not deleted.
void ClearCurrentLayout() {
    g_current_item = nullptr;
}

// Compares the two rates after rounding: 24.4 against a threshold of 24.5 is 24 against 25, so no
// paint timer. A result of 0 means the timer is not used.
uint32_t LayoutPaintPeriod(double maxRate, double minRateForTimerPaint) {
    const int64_t rate = RoundRate(maxRate), threshold = RoundRate(minRateForTimerPaint);
    // A rounded rate below 1 would divide by zero (or give no period): no paint timer.
    if (rate < 1 || rate < threshold) return 0;
    // A rate of 30 gives 33 ms. Above 1000 the integer division gives 0, which ArmTimers also
    // takes as no timer.
    return uint32_t(1000 / rate);
}

// ---- the default host: the application object, or nothing ----

int LayoutSlateHost::ShowMessage(std::u16string_view text, uint32_t type) {
    // Without an application object the message still appears, through the platform's own message
    // box.
    if (CCanvasUIApp* app = GetCanvasUIApp()) return app->ShowMainWindowMessageBox(text, type);
    return platform::ui::ui_services().message_box(text, kCanvasUIAppName, type);
}

bool LayoutSlateHost::IsAdministrator() {
    CCanvasUIApp* app = GetCanvasUIApp();
    // Without an application object nobody counts as administrator, so shared layouts are not
    // saved.
    return app && app->IsAdministrator();
}

bool LayoutSlateHost::UsesStorageServer() {
    CCanvasUIApp* app = GetCanvasUIApp();
    return app && app->UsesStorageServer();
}

void LayoutSlateHost::SaveSharedLayouts() {
    if (CCanvasUIApp* app = GetCanvasUIApp(); app && app->Caches()) (void)app->Caches()->SaveSharedLayouts();
}

void LayoutSlateHost::SavePersonalLayouts() {
    if (CCanvasUIApp* app = GetCanvasUIApp(); app && app->Caches()) (void)app->Caches()->SavePersonalLayouts();
}

bool LayoutSlateHost::IsDdeServerActive() {
    return ::IsDdeServerActive();
}

int32_t LayoutSlateHost::CoveredPercent(const SaRect& screenRect) {
    // No floating windows are known here: nothing covers the slate.
    return CUI_CoveredPercent(screenRect, {});
}

// ---- construction ----

LayoutSlateCore::LayoutSlateCore(LayoutSlateHost* host)
    : TileLayoutCore(SaRect{0, 0, kLayoutGroupExtent, kLayoutGroupExtent},
                     [](SaSlateCore* slate, const SaRect& extent) -> IconGroup* {
                         return new LayoutIconGroup(slate, extent);  // the core is not whole yet: no downcast
                     }),
      host_(host ? host : &default_host_) {
    selection_state_ = new LayoutSelectionState(this);
    SetBackgroundColor(kLayoutBackground);
    ApplyGridOrigin();
}

// The order matters: tiles go before the selection state they report to, and the displayer goes
// before the adopted items, one of which it may be showing.
LayoutSlateCore::~LayoutSlateCore() {
    // Set first, so that OnSelectionChanged returns at once while the tiles are taken down and
    // neither the host nor the selection state is told.
    destroying_ = true;
    DiscardLayout();
    // DiscardLayout deletes tiles only while a working layout exists; this takes any left without
    // one.
    DeleteTiles();
    // The windows that follow the selection hear that it goes.
    selection_state_->destroySelf();
    selection_state_ = nullptr;
    displayer_.reset();
    // Only an item this slate owns is about to be deleted. A current item from the layout tree
    // outlives the slate and stays current.
    if (g_current_item != nullptr)
        for (const auto& item : adopted_)
            if (item.get() == g_current_item) g_current_item = nullptr;
    adopted_.clear();
}

LayoutIconGroup* LayoutSlateCore::TileGroup() const {
    // The cast relies on the factory passed by the constructor, which makes the group a
    // LayoutIconGroup.
    return static_cast<LayoutIconGroup*>(Group());
}

TileSelection& LayoutSlateCore::SelectionSubject() {
    return *selection_state_;
}

IoPointIcon* LayoutSlateCore::MakeTile(IoPointPosition* placement, Camera* camera) {
    // A factory that is set replaces the usual tile entirely. It may return null; BuildTiles then
    // leaves the placement without a tile.
    if (tile_factory_) return tile_factory_(this, placement, camera);
    return new VideoInputIcon(this, placement, camera);
}

// ---- showing ----

bool LayoutSlateCore::ShowLayoutItem(LayoutBase* item, bool ask) {
    // Closes what is shown, then starts a displayer that fits the item. False means the item was
    // null or the operator kept the shown layout; the displayer and the current item are then
    // unchanged.
    if (item == nullptr) return false;
    bool asked = false;
    if (!CloseLayout(asked, ask)) return false;
    // Holds for an item that lies in a folder. NewLayout and ReturnToPreviousLayout set it back to
    // false after this call when the layout is untitled.
    saved_ = true;
    g_current_item = item;
    reshow_after_organize_ = false;
    // The displayer goes before the private sequence, which it may still point at.
    displayer_.reset();
    private_sequence_.reset();
    if (auto* sequence = dynamic_cast<LayoutSequence*>(item)) {
        ShowSequence(sequence, ask);
        SweepAdopted();
        return true;
    }
    Layout* layout = dynamic_cast<Layout*>(item);
    if (layout == nullptr && theCanvasSystem != nullptr) {
        // Not a layout: the first layout of the personal folder, else of the shared one.
        layout = theCanvasSystem->FindFirstLayout(theCanvasSystem->GetPersonalLayouts());
        if (layout == nullptr) layout = theCanvasSystem->FindFirstLayout(theCanvasSystem->GetSharedLayouts());
    }
    if (layout != nullptr) {
        displayer_.reset(new LayoutDisplayer(this, layout));
        displayer_->Start();
    }
    // Swept only now, when the new displayer decides which item counts as displayed; earlier, an
    // adopted layout still in use could be deleted.
    SweepAdopted();
    return true;
}

// Puts a displayer's layout on the slate. When the close question is cancelled the old tiles stay,
// but the steps after the block still run, so repainting and timers work again in either case.
void LayoutSlateCore::ShowDisplayerLayout(Layout* layout) {
    bool asked = false;
    if (CloseLayout(asked, true)) {
        // ShowLayoutItem sets saved_ before it starts a displayer, so a newly shown layout becomes
        // the model here. While an untitled layout is being worked on, model_ stays with it.
        if (saved_) model_ = layout;
        // A one-layout displayer names what is shown: left on the layout shown before, its caption
        // would read that layout after it was deleted.
        if (displayer_ && !displayer_->IsSequence() && layout != nullptr) displayer_->SetLayout(layout);
        // The tiles work on a copy, so edits stay out of the model until SaveLayout copies them
        // back. Null just clears the slate.
        BuildTiles(layout ? new Layout(*layout) : nullptr);
        // The question paused the displayer.
        if (asked) ResumeLayoutDisplayer();
    }
    InvalidateAll();
    // DiscardLayout set this to make RepaintTileRect ignore the tiles being taken down; without
    // the reset the new tiles could not ask for repaints.
    closing_ = 0;
    OnInitialUpdate();
    RebuildWindowTable();
    SweepAdopted();
}

// Removes entries whose layouts are gone, from the sequence itself and not from a copy, then
// starts it. If nothing is left, the operator may edit the sequence or goes back to the previous
// layout.
void LayoutSlateCore::ShowSequence(LayoutSequence* sequence, bool ask) {
    std::vector<LayoutDuration> missing;
    (void)sequence->PurgeMissing(missing);
    if (!missing.empty()) {
        const LayoutFolder* shared = theCanvasSystem ? theCanvasSystem->GetSharedLayouts() : nullptr;
        // A shared sequence seen by someone who may not save it: editing is not offered, and the
        // purge is not written back.
        const bool protectedSequence = shared && shared->ContainsItem(sequence) && !host_->IsAdministrator();
        if (sequence->GetEntryCount() == 0) {
            if (protectedSequence) {
                (void)host_->ShowMessage(
                    platform::text::format_messagew(CUI_Text(IDS_SEQUENCE_EMPTIED), {std::u16string()})
                        .value_or(CUI_Text(IDS_SEQUENCE_EMPTIED)),
                    platform::ui::MB_OK);
                ReturnToPreviousLayout(ask);
                return;
            }
            const std::u16string text =
                platform::text::format_messagew(CUI_Text(IDS_SEQUENCE_EMPTIED),
                                                {CUI_Text(IDS_SEQUENCE_EDIT_OR_RETURN)})
                    .value_or(CUI_Text(IDS_SEQUENCE_EMPTIED));
            // EditLayoutSequence shows its result itself, so there is nothing more to do after a
            // true; Cancel in either dialog leads back to the previous layout.
            if (host_->ShowMessage(text, platform::ui::MB_OKCANCEL) == platform::ui::IDOK &&
                EditLayoutSequence(sequence))
                return;
            ReturnToPreviousLayout(ask);
            return;
        }
        std::u16string names;
        for (const LayoutDuration& entry : missing) names += entry.GetLayoutName() + u"\n";
        const uint32_t id = protectedSequence ? IDS_SEQUENCE_PURGED_PROTECTED : IDS_SEQUENCE_PURGED;
        (void)host_->ShowMessage(
            platform::text::format_messagew(CUI_Text(id), {names, CUI_Text(IDS_SEQUENCE_CONTINUE)})
                .value_or(CUI_Text(id)),
            platform::ui::MB_OK);
        // Stores the purge, so the same names are not reported at the next showing.
        if (!protectedSequence) SaveLayoutCaches();
    }
    displayer_.reset(new LayoutSequenceDisplayer(this, sequence, host_->SequenceTimers()));
    displayer_->Start();
}

// Shows model_ again, the layout last on the slate; with none, a new untitled one.
void LayoutSlateCore::ReturnToPreviousLayout(bool ask) {
    if (model_ == nullptr) {
        NewLayout();
        return;
    }
    // The untitled layout lies in no folder: it comes back untitled, so a later Save still asks
    // for its name and folder (a plain save would copy the work into a layout nobody keeps).
    const bool untitled = theCanvasSystem == nullptr || theCanvasSystem->FindFolderOf(model_) == nullptr;
    // ShowLayoutItem marks what it shows as saved, so the untitled state is restored afterwards,
    // and only if the showing was not refused.
    if (ShowLayoutItem(model_, ask) && untitled) saved_ = false;
}

// Points the sequence displayer at a copy of its own, so a dialog can change or delete the
// original. Returns the original for DropPrivateSequenceCopy, or null when no sequence is shown.
// With a copy already in use it returns that copy.
LayoutSequence* LayoutSlateCore::GivePrivateSequenceCopy() {
    auto* shown = dynamic_cast<LayoutSequenceDisplayer*>(displayer_.get());
    LayoutSequence* original = shown ? shown->GetSequence() : nullptr;
    if (original == nullptr || original == private_sequence_.get()) return original;
    // A dialog changes the layout tree next: the timer thread must not look entries up in it
    // meanwhile (a menu press has paused a running sequence already).
    if (!shown->IsPaused()) pauseLayoutDisplayer();
    auto copy = std::make_unique<LayoutSequence>(*original);
    copy->SetId(original->GetId());
    copy->SetName(original->GetName());
    // The displayer switches first, because the assignment below deletes an earlier private copy.
    // Moving the unique_ptr does not change the address just handed over.
    shown->SetLayout(copy.get());
    private_sequence_ = std::move(copy);
    return original;
}

void LayoutSlateCore::DropPrivateSequenceCopy(LayoutBase* item) {
    if (displayer_ && item != nullptr) displayer_->SetLayout(item);
    // Deleted only once the displayer shows something else. With a null item the displayer keeps
    // the copy, so the copy stays alive.
    if (private_sequence_ && GetDisplayedItem() != private_sequence_.get()) private_sequence_.reset();
}

// Runs the sequence dialog for the given sequence, or for a new one when it is null. True means
// the dialog was accepted, even if the operator then kept the shown layout at the close question.
bool LayoutSlateCore::EditLayoutSequence(LayoutSequence* sequence) {
    LayoutSequence* original = GivePrivateSequenceCopy();
    LayoutSequence* result = host_->RunSequenceDialog(sequence);
    if (result == nullptr) {
        // The model's sequence is shown again (the dialog changed nothing).
        DropPrivateSequenceCopy(original);
        return false;
    }
    // An edited sequence is the shown one: the displayer follows the dialog's result. A new one is
    // not shown yet: the displayer keeps what it showed until the new sequence is actually shown
    // (the close question may keep the shown layout).
    DropPrivateSequenceCopy(sequence != nullptr ? result : original);
    (void)ShowLayoutItem(result, true);
    // Saved whatever the showing came to, since the dialog has already changed the model.
    SaveLayoutCaches();
    return true;
}

void LayoutSlateCore::OrganizeLayouts() {
    // Only the id is carried across the dialog, because the item behind the pointer may be deleted
    // there. An id of 0 stands for no item.
    const uint64_t id = g_current_item ? g_current_item->GetId() : 0;
    (void)GivePrivateSequenceCopy();
    host_->RunOrganizeDialog();
    LayoutBase* found = (theCanvasSystem && id != 0) ? theCanvasSystem->FindLayoutById(id) : nullptr;
    SaveLayoutCaches();
    // Has the next ResumeLayoutDisplayer show the item afresh, looked up by id, instead of
    // resuming the old timing. Showing another item first cancels this.
    reshow_after_organize_ = true;
    reshow_id_ = id;
    if (found != nullptr) {
        // The item may have been renamed or moved: the displayer follows the model's item.
        g_current_item = found;
        // A sequence displayer takes only a sequence, so a plain layout is not handed to it.
        if (displayer_ && (dynamic_cast<LayoutSequence*>(found) != nullptr || !displayer_->IsSequence()))
            DropPrivateSequenceCopy(found);
        return;
    }
    // The current item went (an untitled layout is no item of the tree): the first of the tree.
    if (LayoutBase* first = theCanvasSystem ? theCanvasSystem->FindFirstItem() : nullptr)
        (void)ShowLayoutItem(first, true);
}

// Settles an edited untitled layout first, then either shows the item again after organizing or
// resumes the displayer. Cancelling the question leaves the displayer paused.
void LayoutSlateCore::ResumeLayoutDisplayer() {
    if (!saved_ && working_ != nullptr) {
        bool asked = false, saved = false;
        if (!QuerySaveChanges(asked, saved)) return;
        // Dropped only after the question: with it turned off the edits stay (the operator's
        // edits are never thrown away without a question).
        if (!saved && asked) {
            // The changes were dropped: the untitled layout shows again as it was made.
            Layout* untitled = model_;
            // Discarded first, so that ShowDisplayerLayout finds no working layout and does not
            // ask the same question again.
            DiscardLayout();
            ShowDisplayerLayout(untitled);
        }
    }
    if (!displayer_) return;
    if (reshow_after_organize_) {
        // Cleared before the item is shown, since showing can lead back into this method and would
        // repeat the whole step.
        reshow_after_organize_ = false;
        LayoutBase* found =
            (theCanvasSystem && reshow_id_ != 0) ? theCanvasSystem->FindLayoutById(reshow_id_) : nullptr;
        if (found != nullptr) (void)ShowLayoutItem(found, true);
        return;
    }
    // Resuming removes the paused mark from a sequence's title, so the slate is repainted after
    // it.
    displayer_->resume();
    InvalidateAll();
}

void LayoutSlateCore::SetCustomCellSize(int32_t width, int32_t height) {
    if (working_ == nullptr) return;
    working_->SetCustomSize(width, height);
    ApplyGridOrigin();
}

// Shows the custom grid on the slate while the dialog is open. Accepting keeps the new size and
// makes it the default for later; cancelling restores the former kind and size.
void LayoutSlateCore::ChooseCustomGrid() {
    if (working_ == nullptr) return;
    const int32_t oldKind = working_->GetSizeKind();
    const TileSize oldSize = working_->GetCustomSize();
    int32_t width = oldSize.width, height = oldSize.height;
    nvr_ClientSettings* settings = GetClientSettings();
    // A size of 0 x 0 means this layout has no custom size yet, so the dialog starts from the
    // stored defaults.
    if (width == 0 && height == 0 && settings != nullptr) {
        width = settings->CustomGridDefaultX.load();
        height = settings->CustomGridDefaultY.load();
    }
    working_->SetSizeKind(kLayoutGridCustom);
    working_->SetCustomSize(width, height);
    ApplyGridOrigin();
    if (host_->RunCustomGridDialog(width, height)) {
        working_->SetCustomSize(width, height);
        if (settings != nullptr) {
            settings->CustomGridDefaultX = width;
            settings->CustomGridDefaultY = height;
        }
    } else {
        working_->SetSizeKind(oldKind);
        working_->SetCustomSize(oldSize.width, oldSize.height);
    }
    ApplyGridOrigin();
}

// Gathers one record per video tile and replaces the whole table. Skipped while the DDE server is
// inactive.
void LayoutSlateCore::RebuildWindowTable() {
    if (!host_->IsDdeServerActive()) return;
    std::vector<ViewerWindowInfo> records;
    for (IoPointIcon* tile : Tiles()) {
        auto* video = dynamic_cast<VideoInputIcon*>(tile);
        if (video == nullptr) continue;
        ViewerWindowInfo record;
        record.placement = tile->GetPosition();
        record.tile = video;
        if (Camera* camera = video->GetCamera(); camera && camera->GetCameraServer())
            record.host = camera->GetCameraServer()->GetHost().substr(0, kViewerWindowHostMax);
        record.camera = video->GetCameraNumber();
        records.push_back(record);
    }
    (void)TheViewerWindowTable().Rebuild(records);
}

// Takes ownership of the layout and makes a tile for each placement whose point still exists. Null
// leaves an empty slate.
void LayoutSlateCore::BuildTiles(Layout* layout) {
    if (layout == nullptr) {
        model_ = nullptr;
        delete working_;
        working_ = nullptr;
    } else {
        // Replaces the pointer without deleting the old layout, so CloseLayout must have run
        // before, as ShowDisplayerLayout makes sure.
        working_ = layout;
        KXC_SetLayoutViewActive(true);
        // Looped over as a copy, because RemovePlacement changes the layout's own list during the
        // loop.
        const std::vector<IoPointPosition*> placements(working_->GetPlacements().begin(),
                                                       working_->GetPlacements().end());
        for (IoPointPosition* placement : placements) {
            IoPoint* point = placement->GetIoPoint();
            if (point == nullptr) {
                // The camera no longer exists: the shown layout drops it (the model layout keeps
                // it until it is saved).
                working_->RemovePlacement(placement);
                continue;
            }
            // A point that is no camera reaches MakeTile as a null camera; a null tile is skipped.
            if (IoPointIcon* tile = MakeTile(placement, dynamic_cast<Camera*>(point)))
                TileGroup()->AddChild(tile, false, -1);
        }
        ApplyGridOrigin();
    }
    Selection().DeselectAll();
    UpdateScrollSizes();
    InvalidateAll();
    host_->ResetEventViewsForLayout();
}

// True when the slate is free for another layout. `asked` tells the caller that the question was
// put, and so that the displayer is now paused.
bool LayoutSlateCore::CloseLayout(bool& asked, bool ask) {
    asked = false;
    if (working_ == nullptr) return true;
    if (ask) {
        bool saved = false;
        if (!QuerySaveChanges(asked, saved)) return false;
    }
    DiscardLayout();
    return true;
}

// True lets the caller drop the working layout; `saved` tells whether it was stored first. False
// comes from Cancel, from a No to the tile count, or from a save that did not go through.
bool LayoutSlateCore::QuerySaveChanges(bool& asked, bool& saved) {
    asked = false;
    saved = false;
    if (working_ == nullptr) return true;
    const nvr_ClientSettings* settings = GetClientSettings();
    // With the question turned off, true is returned with `asked` false. ResumeLayoutDisplayer
    // relies on that to keep the edits.
    if (settings && settings->ConfirmSaved.load() == 0) return true;
    // The null test stands before Differs, which needs a model to compare with.
    const bool changed = !saved_ || model_ == nullptr || working_->Differs(*model_);
    if (!changed) return true;
    // Otherwise a running sequence could move on to its next layout while the question is open.
    pauseLayoutDisplayer();
    asked = true;
    const int answer = host_->ShowMessage(CUI_Text(IDS_SAVE_CHANGES), platform::ui::MB_YESNOCANCEL);
    if (answer == IDCANCEL) return false;
    if (answer != IDYES) return true;  // the changes are dropped
    // Below the limit this gives -1, which is not IDNO, so saving goes on without a second
    // question.
    if (ConfirmTileCount(2) == IDNO) return false;
    // The operator asked to keep the work: a save that did not go through (the save dialog was
    // cancelled, or it refused the place) keeps the layout shown with its edits, as Cancel does.
    saved = SaveLayout();
    return saved;
}

// Takes the working layout down without asking. Tiles stop first, then are deleted, then the
// layout goes, because the tiles hold its placements. closing_ stays 1 until ShowDisplayerLayout
// has built the next one.
void LayoutSlateCore::DiscardLayout() {
    closing_ = 1;
    if (working_ != nullptr) {
        StopTiles();
        DeleteTiles();
        last_tile_ = nullptr;
        delete working_;
        working_ = nullptr;
        KXC_SetLayoutViewActive(false);
    }
    KillTimers();
}

// True while a recorded stream still has a client id and the tile is not live; StopTiles waits
// only for these.
bool LayoutSlateCore::IsTileStreamActive(IoPointIcon* tile) {
    auto* video = dynamic_cast<VideoInputIcon*>(tile);
    return video && video->RecordedRoad().Stream() != nullptr && video->RecordedRoad().Stream()->ClientId() != 0 &&
           video->GetPlayMode() != kPmLive;
}

void LayoutSlateCore::PauseForTiles(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void LayoutSlateCore::StopTiles() {
    // Closing all before waiting lets the streams end side by side, so the wait is about that of
    // the slowest tile and not the sum.
    const std::vector<IoPointIcon*> tiles = Tiles();
    // Every tile stops first (timers, camera control, stream) ...
    for (IoPointIcon* tile : tiles) {
        if (auto* video = dynamic_cast<VideoInputIcon*>(tile)) video->RecordedRoad().Close();
        tile->Shutdown();
    }
    // ... then all are waited for together, under one bound.
    for (uint32_t waited = 0; waited < kLayoutStopWaitMs; waited += kLayoutStopStepMs) {
        const bool any = std::any_of(tiles.begin(), tiles.end(), [this](IoPointIcon* t) { return IsTileStreamActive(t); });
        if (!any) return;
        PauseForTiles(kLayoutStopStepMs);
    }
}

void LayoutSlateCore::NewLayout() {
    auto* layout = new Layout();
    layout->SetName(CUI_Text(IDS_UNTITLED));
    // Shown before it is adopted: AdoptItem sweeps at once and would delete a layout that is not
    // yet the model, the displayed or the current item.
    const bool shown = ShowLayoutItem(layout, true);
    if (shown) saved_ = false;
    // No folder holds it: the slate keeps it while it is shown (a refused show drops it at once).
    AdoptItem(layout);
}

// Copies the edits into the model layout and writes the caches. An untitled layout, or a shared
// one without administrator rights, goes through Save As instead.
bool LayoutSlateCore::SaveLayout() {
    if (working_ == nullptr || model_ == nullptr) return false;
    const bool shared = theCanvasSystem && theCanvasSystem->GetSharedLayouts() &&
                        theCanvasSystem->GetSharedLayouts()->ContainsItem(model_);
    if (!saved_ || (shared && !host_->IsAdministrator())) return SaveLayoutAs();
    // The model may have been renamed since it was shown; taking its name first keeps CopyFrom
    // from bringing the old one back.
    working_->SetName(model_->GetName());
    model_->CopyFrom(*working_);
    if (displayer_) displayer_->SetLayout(model_);
    SaveLayoutCaches();
    return true;
}

// Stores a copy of the working layout through the dialog and then shows the stored one. On a
// refusal the copy is deleted and the slate keeps its edits.
bool LayoutSlateCore::SaveLayoutAs() {
    if (working_ == nullptr) return false;
    auto copy = std::make_unique<Layout>(*working_);
    if (!host_->RunSaveLayoutDialog(*copy)) {
        SaveLayoutCaches();
        return false;
    }
    Layout* placed = copy.release();  // the dialog put it into a folder of the model
    // An untitled layout's displayer still points at the untitled object; it now follows the
    // stored one.
    if (!saved_ && displayer_) displayer_->SetLayout(placed);
    // Model and saved state are set before the showing, so its close check compares the working
    // layout with what was just stored and not with the old model.
    model_ = placed;
    saved_ = true;
    SaveLayoutCaches();
    (void)ShowLayoutItem(placed, true);
    return true;
}

void LayoutSlateCore::SaveLayoutCaches() {
    // Personal layouts are written for everyone, the shared ones only by an administrator.
    if (host_->IsAdministrator()) host_->SaveSharedLayouts();
    host_->SavePersonalLayouts();
}

void LayoutSlateCore::pauseLayoutDisplayer() {
    if (!displayer_) return;
    log_info("LayoutSlateCore::pauseLayoutDisplayer() Pausing...\n");
    displayer_->pause();
    // The title carries the paused mark, so it has to be repainted.
    InvalidateAll();
}

// Kind 1 asks before a tile is added and counts that tile already; other kinds count what is
// there. Exactly the limit still passes. -1 means nothing was asked, so callers test for IDNO.
int LayoutSlateCore::ConfirmTileCount(int kind) {
    const size_t count = Tiles().size() + (kind == 1 ? 1 : 0);
    if (count <= size_t(kLayoutTileLimit)) return -1;
    std::u16string text = platform::text::formatw(CUI_Text(IDS_TOO_MANY_TILES).c_str(), kLayoutTileLimit);
    text += u"\n";
    text += CUI_Text(kind == 1 ? IDS_NEW_TILE_QUESTION : IDS_SAVE_LAYOUT_QUESTION);
    return host_->ShowMessage(text, platform::ui::MB_YESNO);
}

void LayoutSlateCore::AdoptItem(LayoutBase* item) {
    if (item == nullptr) return;
    // A second unique_ptr to the same item would delete it twice.
    for (const auto& held : adopted_)
        if (held.get() == item) return;
    adopted_.emplace_back(item);
    SweepAdopted();
}

// Deletes owned items nobody needs any more. An item survives as the model, as the displayer's
// item or as the current item, so this must run after those three are up to date.
void LayoutSlateCore::SweepAdopted() {
    const LayoutBase* displayed = GetDisplayedItem();
    std::erase_if(adopted_, [&](const std::unique_ptr<LayoutBase>& item) {
        if (item.get() == model_ || item.get() == displayed) return false;
        // Still the current item: kept while the main view may show it again.
        if (item.get() == g_current_item) return false;
        return true;
    });
}

bool LayoutSlateCore::SequenceContainsLayout(uint64_t id) const {
    const auto* shown = dynamic_cast<const LayoutSequenceDisplayer*>(displayer_.get());
    return shown != nullptr && shown->ContainsLayout(id);
}

void LayoutSlateCore::SetHeaderShown(bool shown) {
    header_shown_ = shown;
    ApplyGridOrigin();
}

std::u16string LayoutSlateCore::GetTitle() const {
    return displayer_ ? displayer_->GetCaption() : std::u16string();
}

// Moves the tile group below the header, or back to the top without one. Placements stay relative
// to this origin, so showing the header changes no layout; the tiles then work out their bounds
// again.
void LayoutSlateCore::ApplyGridOrigin() {
    origin_ = SaPoint{0, header_shown_ ? kLayoutHeaderHeight : 0};
    if (IconGroup* group = Group())
        group->SetBounds(SaRect{origin_.x, origin_.y, origin_.x + kLayoutGroupExtent, origin_.y + kLayoutGroupExtent});
    for (IoPointIcon* tile : Tiles()) tile->OnLayoutChanged();
    InvalidateAll();
}

// ---- tiles ----

void LayoutSlateCore::RefreshCaptions() {
    for (IoPointIcon* tile : Tiles()) tile->OnLayoutChanged();
    InvalidateAll();
}

// The remembered pointer is only compared with the tiles that exist and is used only on a match,
// so a deleted tile is not touched.
VideoInputIcon* LayoutSlateCore::SelectedOrLastTile() {
    if (auto* tile = dynamic_cast<VideoInputIcon*>(FirstSelectedTile())) return tile;
    for (IoPointIcon* tile : Tiles())
        if (tile == last_tile_) return dynamic_cast<VideoInputIcon*>(tile);
    return nullptr;
}

// Reads the tile's record, changes its state and stores it. A tile without a record, as when the
// table was not built, is skipped.
void LayoutSlateCore::StoreTileState(VideoInputIcon* tile, int32_t mode) {
    ViewerWindowInfo record;
    if (!FindViewerWindowInfo(tile, record)) return;
    record.state = TableStateOf(mode);
    (void)UpdateViewerWindowTable(record, CDdeServerCmd::kStore);
}

void LayoutSlateCore::SetPlayModeOnSelection(int64_t time, int32_t mode, int32_t extra) {
    for (Icon* icon : Selection().Icons()) {
        auto* tile = dynamic_cast<VideoInputIcon*>(icon);
        if (tile == nullptr) continue;
        tile->setPlayMode(time, mode, extra);
        StoreTileState(tile, mode);
    }
}

void LayoutSlateCore::SetPlayModeOnSelectionWithAudio(int64_t time, int32_t mode) {
    for (Icon* icon : Selection().Icons()) {
        auto* tile = dynamic_cast<VideoInputIcon*>(icon);
        if (tile == nullptr) continue;
        // Unlike SetPlayModeOnSelection, this also tells the host's audio window about each tile's
        // camera.
        tile->ChangePlayMode(time, mode);
        host_->NotifyAudioWindow(tile->GetCamera());
        StoreTileState(tile, mode);
    }
}

void LayoutSlateCore::SwitchCaughtUpTilesToLive(int64_t now) {
    for (IoPointIcon* icon : Tiles()) {
        auto* tile = dynamic_cast<VideoInputIcon*>(icon);
        if (tile == nullptr || tile->GetPlayMode() == kPmLive) continue;
        int64_t time = 0;
        int32_t mode = 0;
        tile->GetCurrentTime(time, mode);
        // A tile exactly at `now` counts as caught up; one still behind keeps playing its
        // recording.
        if (time < now) continue;
        tile->setPlayMode(now, kPmLive, 0);
        StoreTileState(tile, kPmLive);
    }
}

int64_t LayoutSlateCore::GetSelectedTileTime() {
    VideoInputIcon* tile = SelectedOrLastTile();
    if (tile == nullptr) return 0;
    int64_t time = 0;
    int32_t mode = 0;
    tile->GetCurrentTime(time, mode);
    return time;
}

int64_t LayoutSlateCore::GetSelectedTileTimeMs() {
    VideoInputIcon* tile = SelectedOrLastTile();
    return tile ? tile->GetPictureTimeMs() : 0;
}

int32_t LayoutSlateCore::GetSelectedTileStreamKind() {
    auto* tile = dynamic_cast<VideoInputIcon*>(FirstSelectedTile());
    // Looks at the selection alone, not at the last tile; with none selected the normal rate is
    // reported.
    return tile ? tile->GetPlayRateIndex() : VSP_PLAY_RATE_NORMAL;
}

bool LayoutSlateCore::IsSelectedTilePaused() {
    auto* tile = dynamic_cast<VideoInputIcon*>(FirstSelectedTile());
    return tile && tile->IsPaused();
}

bool LayoutSlateCore::IsSelectedTileLive() {
    auto* tile = dynamic_cast<VideoInputIcon*>(FirstSelectedTile());
    return tile && !tile->IsPaused() && tile->GetPlayMode() == kPmLive;
}

// For a point: true when one of its tiles is selected, or when nothing is selected at all. For
// null: true when at least one tile is selected.
bool LayoutSlateCore::IsIoPointSelectedOrNone(const IoPoint* point) {
    bool anySelected = false;
    for (IoPointIcon* tile : Tiles()) {
        if (!tile->IsSelected()) continue;
        anySelected = true;
        if (point && tile->GetPosition() && tile->GetPosition()->GetPointer() == point->GetPointer()) return true;
    }
    return point == nullptr ? anySelected : !anySelected;
}

// Moves the rectangle from layout to slate, device and screen coordinates before the host measures
// it. -1 means there is no window to measure.
int32_t LayoutSlateCore::HiddenPercent(const SaRect& layoutRect) {
    WindowServices* window = Services();
    if (window == nullptr) return -1;
    const SaRect slate = layoutRect.Offset(origin_.x, origin_.y);
    const SaPoint a = window->ClientToScreen(SlateToDevice(slate.TopLeft()));
    const SaPoint b = window->ClientToScreen(SlateToDevice(slate.BottomRight()));
    return host_->CoveredPercent(SaRect{a.x, a.y, b.x, b.y});
}

bool LayoutSlateCore::IsPointVisible(SaPoint layoutPoint) {
    WindowServices* window = Services();
    if (window == nullptr) return false;
    const SaPoint device = SlateToDevice(layoutPoint + origin_);
    const SaRect client = window->GetClientRect();
    // Right and bottom edges lie outside: in a client area 800 wide, x 799 is visible and 800 is
    // not.
    return device.x >= client.left && device.x < client.right && device.y >= client.top && device.y < client.bottom;
}

// ---- timers ----

void LayoutSlateCore::ArmTimers() {
    const nvr_ClientSettings* settings = GetClientSettings();
    const int32_t enable = settings ? settings->EnableTimerPaint.load() : 0;
    // The setting picks one timer: 1 the paint timer, 0 the housekeeping timer, which is also the
    // case without settings. Other values arm neither.
    if (enable == 1) {
        const uint32_t period = LayoutPaintPeriod(settings->MaxRate.load(), settings->MinRateForTimerPaint.load());
        if (period != 0 && SetTileTimer(PaintTimerId(), period)) {
            paint_timer_ = 1;
            timer_painting_ = true;
            log_warn("Using optimized (using timer) painting\n");
        } else {
            log_warn("Using unoptimized (using WM_PAINT) painting\n");
        }
    } else if (enable == 0) {
        if (SetTileTimer(HousekeepingTimerId(), kLayoutHousekeepingMs)) housekeeping_timer_ = 1;
    }
}

void LayoutSlateCore::KillTimers() {
    if (paint_timer_ != 0) KillTileTimer(PaintTimerId());
    if (housekeeping_timer_ != 0) KillTileTimer(HousekeepingTimerId());
    paint_timer_ = housekeeping_timer_ = 0;
    // With this off, RepaintTileRect passes the tiles' own repaint requests on again.
    timer_painting_ = false;
}

void LayoutSlateCore::OnInitialUpdate() {
    TileLayoutCore::OnInitialUpdate();
    // Runs for each layout shown, so the old timers go before new ones are armed.
    KillTimers();
    ArmTimers();
}

// The paint timer's tick ends here, even when it paints nothing. Housekeeping repaints once for
// all changes since the last tick, then goes on to the tile timers like the other ids.
void LayoutSlateCore::OnSlateTimer(uintptr_t id) {
    if (id == PaintTimerId() && paint_timer_ != 0) {
        // No timed repaint behind a modal dialog or message box.
        if (host_->IsModalDialogPending() || host_->IsMessageBoxOpen()) return;
        if (timer_painting_.load() && !timer_painting_suspended_) InvalidateAll();
        return;
    }
    if (id == HousekeepingTimerId() && housekeeping_timer_ != 0 && IsModified()) {
        InvalidateAll();
        SetModified(false);
    }
    FireTileTimer(id);
}

// ---- drawing ----

void LayoutSlateCore::DrawBackground(Dc& dc, uint32_t flags, const SaRect& clip) {
    TileLayoutCore::DrawBackground(dc, flags, clip);
    const int32_t kind = working_ ? working_->GetSizeKind() : kLayoutGridNone;
    if (kind < 1 || kind > 5) return;
    const TileSize cell = working_->GetTileSize();
    // A zero step would divide by zero below and keep the drawing loops from ending.
    if (cell.width <= 0 || cell.height <= 0) return;
    // Grid lines from the origin, covering the area painted (rounded out to grid lines).
    auto first = [](int32_t from, int32_t origin, int32_t step) {
        // Rounds down to a grid line on both sides of the origin. With origin 30 and step 20, 75
        // gives 70, and 15 gives 10; plain division would round 15 up to 30.
        const int32_t d = from - origin;
        return origin + (d >= 0 ? d / step : -((-d + step - 1) / step)) * step;
    };
    const int32_t x0 = first(clip.left, origin_.x, cell.width), y0 = first(clip.top, origin_.y, cell.height);
    if (kind == kLayoutGridAlignment) {
        // A 2 x 2 dot at every grid point: the point and the pixels left of and above it.
        for (int32_t y = std::max(y0, origin_.y); y <= clip.bottom; y += cell.height)
            for (int32_t x = std::max(x0, origin_.x); x <= clip.right; x += cell.width)
                dc.FillSolidRect(SaRect{x - 1, y - 1, x + 1, y + 1}, kLayoutGridDot);
        return;
    }
    // Two adjacent one-pixel lines along every grid row and column.
    for (int32_t x = std::max(x0, origin_.x); x <= clip.right; x += cell.width)
        dc.FillSolidRect(SaRect{x - 1, std::max(clip.top, origin_.y), x + 1, clip.bottom}, kLayoutGridLine);
    // Starting at the origin keeps the rows out of the header.
    for (int32_t y = std::max(y0, origin_.y); y <= clip.bottom; y += cell.height)
        dc.FillSolidRect(SaRect{clip.left, y - 1, clip.right, y + 1}, kLayoutGridLine);
}

void LayoutSlateCore::Draw(Dc& dc, uint32_t flags, const SaRect& clip) {
    TileLayoutCore::Draw(dc, flags, clip);
    // The header is drawn after the tiles, so it lies on top of them.
    if (!header_shown_) return;
    dc.DrawPicture(kLayoutHeaderPicturePos, kLayoutHeaderPicture);
    const int mode = dc.SetBkMode(SA_TRANSPARENT);
    const SaColor colour = dc.SetTextColor(kLayoutTitleColour);
    SaFont font;
    font.face = CUI_Text(IDS_LAYOUT_FONT_FACE);
    font.pointSize = 10;
    font.weight = 700;
    const SaFont previous = dc.SelectFont(font);
    const std::u16string title = GetTitle();
    // The title's baseline at 14: the text's top goes up by the font's ascent (about 0.8 of its
    // height).
    const SaSize extent = dc.GetTextExtent(title.empty() ? std::u16string_view(u"X") : std::u16string_view(title));
    // A text 15 high goes up by 12, so its top is at 2. An empty title is measured as "X" above to
    // get a height.
    dc.TextOut(SaPoint{kLayoutTitleX, kLayoutTitleBaseline - extent.cy * 4 / 5}, title);
    dc.SelectFont(previous);
    dc.SetTextColor(colour);
    dc.SetBkMode(mode);
}

SaSize LayoutSlateCore::GetGridSize() const {
    if (working_ == nullptr) return TileLayoutCore::GetGridSize();
    const TileSize cell = working_->GetTileSize();
    return SaSize{cell.width, cell.height};
}

bool LayoutSlateCore::HasGrid() const {
    // A layout whose tile width is 0 has no grid; without a layout the base class decides.
    return working_ ? working_->GetTileSize().width > 0 : TileLayoutCore::HasGrid();
}

void LayoutSlateCore::GetContentRect(SaRect& r) {
    TileLayoutCore::GetContentRect(r);
    r = r.Offset(origin_.x, origin_.y);
}

void LayoutSlateCore::DrawIcons(Dc& dc, uint32_t flags, const SaRect& clip) {
    (void)flags;
    for (Icon* icon : Icons()) {
        if (!icon->IsVisible()) continue;
        // Icon bounds are relative to the grid origin while the clip is in slate coordinates, so
        // they are shifted before the two are compared.
        const SaRect bounds = icon->GetBounds().Offset(origin_);
        if (bounds.IsEmpty() || DrawsWholeIcons() || bounds.Intersects(clip)) icon->Draw(dc, clip, 0);
        CountDrawnIcon();
    }
}

void LayoutSlateCore::SelectAll() {
    for (IoPointIcon* tile : Tiles())
        if (tile->IsActive()) Selection().SetSelected(tile, true, false);
    // Reports the finished selection after the loop; inactive tiles are left out.
    OnSelectionChanged();
    InvalidateAll();
}

bool LayoutSlateCore::HasIcons() const {
    return TileGroup() && TileGroup()->ChildCount() != 0;
}

// ---- input and selection ----

void LayoutSlateCore::OnLButtonDown(uint32_t flags, SaPoint device) {
    // A press anywhere, the menu picture included, pauses the displayer, so a sequence does not
    // change the layout under the operator's hand.
    pauseLayoutDisplayer();
    // The header's picture opens the layout menu instead of starting a selection.
    if (header_shown_) {
        const SaPoint p = ToSlate(device);
        if (kLayoutMenuButton.Contains(p)) {
            OpenLayoutMenu(p);
            return;
        }
    }
    mouse_down_ = true;
    timer_painting_suspended_ = true;  // painting follows the press until the release
    TileLayoutCore::OnLButtonDown(flags, device);
}

void LayoutSlateCore::OnLButtonUp(uint32_t flags, SaPoint device) {
    // The base class finishes the press first; timed painting comes back after that.
    TileLayoutCore::OnLButtonUp(flags, device);
    mouse_down_ = false;
    timer_painting_suspended_ = false;
}

void LayoutSlateCore::OnRButtonDown(uint32_t flags, SaPoint device) {
    pauseLayoutDisplayer();
    TileLayoutCore::OnRButtonDown(flags, device);
}

// Remembers the selected video tile and passes it on with its time and live state, first to the
// host and then to the selection state's followers. With nothing selected they get null, 0 and
// false.
void LayoutSlateCore::OnSelectionChanged() {
    if (destroying_) return;
    auto* tile = dynamic_cast<VideoInputIcon*>(FirstSelectedTile());
    int64_t time = 0;
    bool live = false;
    if (tile != nullptr) {
        last_tile_ = tile;
        int32_t mode = 0;
        tile->GetCurrentTime(time, mode);
        live = IsSelectedTileLive();
    } else if (last_tile_ != nullptr) {
        const std::vector<IoPointIcon*> tiles = Tiles();
        // An emptied selection keeps the last tile for SelectedOrLastTile, but only while that
        // tile still exists.
        if (std::find(tiles.begin(), tiles.end(), last_tile_) == tiles.end()) last_tile_ = nullptr;
    }
    host_->OnTileSelectionChanged(tile, time, live);
    selection_state_->notifyChanged();
}

bool LayoutSlateCore::OnSelectionConfirmed() {
    // A selected tile attached to its camera renews its control right.
    if (auto* tile = dynamic_cast<VideoInputIcon*>(FirstSelectedTile()); tile && tile->IsConnected())
        tile->RenewControl();
    return false;
}

// Drops both stored pointers to the tile, so that neither is left dangling when it goes.
void LayoutSlateCore::ForgetCurrentTile(IoPointIcon* tile) {
    if (CurrentIcon() == tile) SetCurrentIcon(nullptr);
    if (last_tile_ == tile) last_tile_ = nullptr;
}

void LayoutSlateCore::BringToFront(Icon* icon) {
    auto* tile = dynamic_cast<IoPointIcon*>(icon ? icon : FirstSelectedIcon());
    // Only a direct child of the tile group has a z-order to keep in the layout; other icons are
    // left to the base class.
    if (tile != nullptr && tile->GetParent() == Group()) {
        BringTileToFront(tile);
        return;
    }
    TileLayoutCore::BringToFront(icon);
}

void LayoutSlateCore::BringTileToFront(IoPointIcon* tile) {
    IconGroup* group = Group();
    if (tile == nullptr || tile->GetParent() != group) return;
    // The tile goes to the end of the children and its placement to the end of the working
    // layout's placements, so the layout keeps the z-order when it is saved.
    if (group->TakeChild(tile)) group->AddChild(tile, false, -1);
    if (working_ && tile->GetPosition()) (void)working_->MovePlacementToEnd(tile->GetPosition());
    tile->Invalidate();
    if (TileWindowSide* side = WindowSide()) side->RepaintAll();
}

// ---- TileHost ----

void LayoutSlateCore::RepaintTileRect(const SaRect& rect) {
    // Tiles being taken down need no repaint, and while the paint timer runs its next tick
    // repaints the whole slate anyway.
    if (closing_.load() != 0 || timer_painting_.load()) return;
    TileLayoutCore::RepaintTileRect(rect);
}

int32_t LayoutSlateCore::LayoutKind(int32_t& cellWidth) {
    cellWidth = 0;
    if (working_ == nullptr) return 0;
    const int32_t kind = working_->GetSizeKind();
    // The width is given for the custom grid only; for the other kinds the caller gets 0 and goes
    // by the kind.
    if (kind == kLayoutGridCustom) cellWidth = working_->GetTileSize().width;
    return kind;
}

void LayoutSlateCore::UpdateWindowTable(IoPointIcon* tile, IoPointPosition* position) {
    auto* video = dynamic_cast<VideoInputIcon*>(tile);
    ViewerWindowInfo record;
    if (video == nullptr || !FindViewerWindowInfo(video, record)) return;
    // Only the placement changes; the rest of the record, its state included, is stored back as it
    // was read.
    record.placement = position;
    (void)UpdateViewerWindowTable(record, CDdeServerCmd::kStore);
}

uint32_t LayoutSlateCore::UiLanguage() {
    if (CCanvasUIApp* app = GetCanvasUIApp()) return app->GetUILanguage();
    return platform::text::system_ui_language();
}

std::u16string LayoutSlateCore::CameraDisplayName(Camera* camera, bool& defaultLanguage) {
    // True even without a camera, so the caller always gets a defined value next to the empty
    // name.
    defaultLanguage = true;
    if (camera == nullptr) return {};
    std::u16string name;
    defaultLanguage = GetCameraDisplayName(UiLanguage(), *camera, name) == 1;
    return name;
}

bool LayoutSlateCore::RecordFrameRates() {
    CCanvasUIApp* app = GetCanvasUIApp();
    return app && app->FpsRecording();
}

SaColor LayoutSlateCore::EventPriorityColor(int32_t priority, bool bright) {
    return GetEventPriorityColor(priority, bright);
}
