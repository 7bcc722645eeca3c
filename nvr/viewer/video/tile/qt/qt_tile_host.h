// QtTileHost: a layout slate for video tiles in a Qt slate window (the harness's): the tiles live
// in one layout group, the window's timers by id are the tiles' timers, and repaint requests and
// timer messages from the camera session's threads reach the window as queued calls on its
// thread; so do the tiles' error texts on their way to the operator. QtTileWindowSide is that
// window side on its own, for any tiles' slate core.
//
// Error texts are queued in order to a replaceable handler (SetErrorHandler; unset, the UI
// services' error box); the event priority colours come from the events side
// (GetEventPriorityColor; the events library needs nothing of the tiles). Queued calls go through
// platform::qt::invoke_queued.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QRegion>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "nvr/viewer/foundation/slate/qt/sa_mfc_slate.h"
#include "nvr/viewer/video/tile/tile_layout_core.h"
#include "platform/text/locale.h"

class TileSlateWindow;

// The window's side of a tiles' layout slate on a Qt slate window: the window's timers by id, and
// repaint requests and timer messages from the camera session's threads as queued calls on the
// window's thread; the application's modal dialogs followed through the windows they block; the
// caption bar's 24-hour time and the locale's short date; drawing on pictures with QPainter.
//
// Live pictures: each tile that nothing else on the slate covers gets a surface in the window's
// picture, as long as the picture maps slate units 1:1 (a pixel ratio of 1); the tiles' receiving
// threads draw their pictures there, and their flushes are combined into one update of the
// window per screen refresh (a copy from the picture, no draw). Before the window draws into an
// area of its picture, and before the picture is remade or scrolled, the surfaces there close;
// the window copies a surface's area out under the surface's lock.
class QtTileWindowSide final : public TileWindowSide, private SaPictureSharer {
  public:
    QtTileWindowSide();
    ~QtTileWindowSide() override;

    // The window that shows the slate (not owned; null when it goes). Its OnWindowTimer gets the
    // timers and the posted timer messages.
    void SetWindow(SaMfcSlate* window);
    SaMfcSlate* Window() const { return window_.data(); }

    void InvalidateTile(IoPointIcon* tile) override;
    void RepaintTileRect(const SaRect& rect) override;
    void RepaintAll() override;
    SaPoint SlateToDevice(SaPoint p) override;
    bool SetTileTimer(uintptr_t id, uint32_t milliseconds) override;
    void KillTileTimer(uintptr_t id) override;
    bool PostTileTimer(uintptr_t id) override;
    bool HasWindow() override { return window_ != nullptr; }
    // The application shows a modal dialog or message box (followed on the UI thread through
    // the windows it blocks and unblocks).
    bool IsModalDialogOpen() override { return modal_.load(); }
    // The save dialog for pictures, modal over the window: run by the modal runner when one is
    // set (the main view's tracked run), else on its own.
    bool AskSnapshotFileName(std::string& path) override;
    // What runs the slate's modal dialogs (answers the dialog's result). UI thread.
    using ModalRunner = std::function<int(QDialog&)>;
    void SetModalRunner(ModalRunner runner) { modal_runner_ = std::move(runner); }
    // The 24-hour time and the system locale's short date.
    void CaptionTimeTexts(int64_t seconds, std::u16string& time, std::u16string& date) override;
    // The long date and 24-hour time of the system locale.
    std::u16string SnapshotTimeText(int64_t timeMs) override;
    bool DrawOnPicture(uint8_t* bgr, int32_t stride, int32_t width, int32_t height,
                       const std::function<void(Dc&)>& draw) override;
    // The tile's surface while the window offers it one (any thread).
    TileVideoSurface* LiveVideoSurface(IoPointIcon* tile) override;
    // Any thread: combined with the other flushes into the window's next update.
    void FlushTileRect(const SaRect& rect) override;
    void ReleaseLiveVideoSurface(IoPointIcon* tile) override;
    // The window updates made for flushes so far (UI thread).
    uint64_t FlushUpdates() const { return flush_updates_; }

  private:
    class ModalWatch;
    struct Surface {
        TileVideoSurface surface;
        bool offered = false;  // under surfaces_lock_
    };
    void BeforeDraw(const QRegion& area) override;
    void PictureChanging() override;
    void CopyOut(const QRegion& area, const std::function<void(const QRegion&)>& copy) override;
    // The flushes gathered so far to the window, at most once per screen refresh (UI thread).
    void DeliverFlushes();

    QPointer<SaMfcSlate> window_;
    // The tiles' surfaces: added and removed on the UI thread under the lock, looked up from any.
    std::mutex surfaces_lock_;
    std::unordered_map<const IoPointIcon*, std::unique_ptr<Surface>> surfaces_;
    // Flushed rectangles (slate units) not yet shown, each once, and whether their delivery is on
    // its way. Every receiving thread takes the lock once a picture: it is held for a look through
    // a few rectangles, never for a region's arithmetic.
    std::mutex flush_lock_;
    std::vector<QRect> flushes_;
    std::vector<QRect> delivering_;  // the UI thread's, between its deliveries
    bool flush_posted_ = false;
    std::chrono::steady_clock::time_point last_flush_{};
    uint64_t flush_updates_ = 0;
    std::unique_ptr<QObject> flush_poster_;  // receives the flush deliveries; they go with it
    std::atomic<bool> modal_{false};
    std::unique_ptr<ModalWatch> modal_watch_;
    ModalRunner modal_runner_;
};

class QtTileHost : public TileLayoutCore {
  public:
    QtTileHost();
    ~QtTileHost() override;

    // The window that shows this core (not owned; it forgets itself when it goes).
    void SetWindow(TileSlateWindow* window);

    SaRect AdjustTileRect(const SaRect& rect) override { return rect; }
    void BringTileToFront(IoPointIcon* tile) override;
    void ForgetCurrentTile(IoPointIcon*) override {}
    bool IsTilePaintingSuspended() override { return false; }
    bool PostSelectionRefresh(IoPointIcon*) override { return true; }
    void UpdateWindowTable(IoPointIcon*, IoPointPosition*) override {}
    // Queued to the host's thread (from any thread), each text in its turn: the error handler
    // shows it once the caller's work is done.
    void ShowErrorText(const std::u16string& text) override;
    // What shows an error text (the main view's error box path); unset, the UI services' error
    // box. UI thread.
    using ErrorHandler = std::function<void(const std::u16string&)>;
    void SetErrorHandler(ErrorHandler handler) { error_handler_ = std::move(handler); }
    // What runs the tiles' modal dialogs (the snapshot's save dialog); unset, they run on their own.
    void SetModalRunner(QtTileWindowSide::ModalRunner runner) { side_.SetModalRunner(std::move(runner)); }
    uint32_t UiLanguage() override { return platform::text::system_ui_language(); }
    std::u16string CameraDisplayName(Camera* camera, bool& defaultLanguage) override;
    bool RecordFrameRates() override { return record_frame_rates_; }
    // The program was started with -fpsrec=1 (before the tiles are made).
    void SetRecordFrameRates(bool on) { record_frame_rates_ = on; }
    SaColor EventPriorityColor(int32_t priority, bool bright) override;

    void OnMouseMove(uint32_t flags, SaPoint device) override {
        last_pointer_ = device;
        TileLayoutCore::OnMouseMove(flags, device);
    }
    // Where the window's last pointer move reached the slate (device units).
    SaPoint LastPointer() const { return last_pointer_; }

  private:
    QtTileWindowSide side_;
    bool record_frame_rates_ = false;
    ErrorHandler error_handler_;
    std::unique_ptr<QObject> poster_;  // receives the posted error texts; their calls go with it
    SaPoint last_pointer_;
};

// The slate window: its timers go to every tile of its host.
class TileSlateWindow : public SaMfcSlate {
  public:
    TileSlateWindow(QtTileHost* host, QWidget* parent = nullptr);
    ~TileSlateWindow() override;
    void OnWindowTimer(uintptr_t id) override;

  private:
    QtTileHost* host_;
};
