// CCFG_PS_CS_ANC_CamDetailsPage: one camera's page of the add camera server dialog: its name,
// location and zone, a live preview, the thumbnail taken from it, presets and exposure
// compensation while the page holds the control right, and the drive it records to. The page is
// its own client of the camera server's shared session for its camera number; while it holds the
// control right, the preview steers the camera (a drag starts the held move of its zone, the
// release stops it; a double click claims the right and sets the speeds). Frames are decoded
// on the session's image thread into the page's frame buffers; the repaint is posted. Everything
// else runs on the UI thread; connection and control states come from the dialog.
#pragma once

#include <QWidget>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nvr/viewer/config/servers/add_camera_server_model.h"
#include "nvr/viewer/foundation/slate/qt/x11_pointer_confinement.h"
#include "nvr/viewer/foundation/toolkit/qt/property_page.h"
#include "nvr/viewer/video/control/nvr_window_ptz_overlay.h"
#include "nvr/viewer/video/decode/nvr_jpeg_frame_buffer.h"
#include "platform/ui/ui_services.h"

class CCFG_BacklightControl;
class CFG_CameraServerDialogOwner;
class ConfigSystem;
class Location;
class QComboBox;
class QLineEdit;
class QPushButton;
class StorageServer;
class Zone;

// A picture pane: draws the frame buffer's current picture stretched over itself.
class CFG_PicturePane : public QWidget {
  public:
    CFG_PicturePane(nvr_JpegFrameBuffer& buffer, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    nvr_JpegFrameBuffer& buffer_;
};

// The preview as the steering overlay's window: the zone cursors on the pane, its screen
// mapping and the pointer (the overlay's check after an activation, the confinement of a drag).
// While a drag steers, the real pointer is kept inside the preview under X11
// (X11PointerConfinement, applied on the pane's thread); elsewhere (offscreen) nothing is
// confined and the overlay keeps the drag logically, Qt keeping the moves coming to the pane while
// the button is down. Nothing of the slate: no dc, menus, scrolling or drags. UI thread, except
// ConfinePointer (any thread, as the base's).
class CFG_PreviewWindow final : public WindowServices {
  public:
    explicit CFG_PreviewWindow(QWidget* pane) : pane_(pane), confine_(pane, [this] { ApplyConfinement(); }) {}

    platform::ui::WindowHandle GetWindowHandle() override;
    void SetSystemCursor(int32_t id) override;
    void SetResourceCursor(int32_t id) override;
    SaRect GetClientRect() override;
    SaPoint ClientToScreen(SaPoint client) override;
    SaPoint ScreenToClient(platform::ui::WindowHandle window, SaPoint screen) override;
    platform::ui::WindowHandle WindowFromPoint(SaPoint screen) override;
    bool GetCursorPos(SaPoint& screen) override;
    bool SetCursorPos(SaPoint screen) override;
    bool IsClientAreaAt(SaPoint screen) override;
    bool InvalidateAll() override;
    bool InvalidateDeviceRect(const SaRect& deviceRect, bool erase) override;
    // Confines the pointer to a screen rectangle (null frees it); always 0, also where nothing
    // can be confined.
    int32_t ConfinePointer(const SaRect* screenRect) override;
    // The rectangle last asked for; nothing while the pointer is free.
    std::optional<SaRect> Confinement() const;

    void ForgetCore() override {}
    Dc* GetDC() override { return nullptr; }
    void ShowSlateDialog(SaSlateCore*) override {}
    int ShowTextAlignmentDialog() override { return 0; }
    int ShowFontDialog() override { return 0; }
    void SetTitle(std::u16string_view) override {}
    void UpdateWindow() override {}
    void SetCapture() override {}
    void ReleaseCapture() override {}
    void UpdateScrollSizes() override {}
    bool IsScrollingEnabled() override { return false; }
    void ScrollTo(SaPoint) override {}
    void CentreOnContent() override {}
    void PrepareDC(Dc&) override {}
    void CloseWindow() override {}
    void BringToTop() override {}
    bool SendDragMessage(platform::ui::WindowHandle, SaDragMessage, DragData&) override { return false; }
    int32_t TrackPopupMenu(SaMenu&, SaPoint, bool) override { return 0; }
    ClipboardService* Clipboard() override { return nullptr; }

  private:
    // The confinement asked for last, carried out on the pane's thread.
    void ApplyConfinement();

    QWidget* pane_;
    SaConfinementRequest confine_;
    X11PointerConfinement x11_;  // the pane's thread's
};

class CCFG_PS_CS_ANC_CamDetailsPage : public NVR_PropertyPage, public nvr_WindowPTZOverlay {
  public:
    // `config`: the working copy; `owner`: the document (new locations and zones); `dialog`: the
    // add dialog, which gets 1536 when Start Control is pressed.
    // `language`: the user interface's (preset names).
    CCFG_PS_CS_ANC_CamDetailsPage(ConfigSystem& config, uint32_t language, CFG_CameraServerDialogOwner* owner,
                                  QWidget* dialog, KXC_CameraMgr* manager = nullptr);
    ~CCFG_PS_CS_ANC_CamDetailsPage() override;

    // Stores the address and the camera number and attaches to the session for that camera (a
    // page attached there already stays as it is).
    void SetCameraServer(const std::u16string& host, const std::u16string& port, int32_t camera);
    void SetStorageServer(StorageServer* storage);
    void SetEditedServer(const CameraServer* server) { edited_ = server; }
    void SetLocation(Location* location);
    void SetZone(Zone* zone) { zone_ = zone; }
    // The chosen zone; without one the current location's first (kept); null when none.
    Zone* GetZone();
    void SetDrive(char letter) { drive_ = letter; }
    char GetDriveLetter() const { return drive_; }
    bool IsNeverShown() const { return neverShown_; }
    void SetCameraName(const std::u16string& name);
    std::u16string GetCameraName() const;
    // The thumbnail: a copy of a camera's, or the live JPEG the page took.
    void SetThumbnail(const std::vector<uint8_t>& jpeg);
    std::vector<uint8_t> ThumbnailBytes();
    void SetExposureLevel(int32_t level) { exposure_ = level; }
    int32_t CameraId() const { return camera_; }
    // Invalidates and loads the controls.
    bool Refresh();
    void OnConnectionState(int32_t status);
    void OnControlState(int32_t state);
    bool IsConnected() const { return connected_; }
    bool IsControlHeld() const { return held_; }
    // What OK copies into the camera.
    CFG_CameraPageValues Values();
    // The dialog went inactive: a pan/tilt drag ends (its held move stopped).
    void EndDrag();

    // Controls, by their ids.
    QLineEdit* NameEdit() const { return name_; }
    QComboBox* LocationList() const { return locations_; }
    QComboBox* ZoneList() const { return zones_; }
    QPushButton* UpdateButton() const { return update_; }
    QPushButton* StartControlButton() const { return startControl_; }
    QComboBox* PresetList() const { return presets_; }
    CCFG_BacklightControl* ExposureControl() const { return exposureControl_; }
    QComboBox* DriveList() const { return drives_; }
    QWidget* Preview() const { return preview_; }
    CFG_PreviewWindow* PreviewWindow() const { return previewWindow_.get(); }
    QWidget* ThumbnailPane() const { return thumbnailPane_; }

    // ---- camera callbacks ----
    // The image thread: decode, take the thumbnail when there is none, post a repaint.
    void ImageCallback(IB_ImageBuffer* buffer, int32_t camera, int32_t first) override;

  protected:
    bool OnInitDialog() override;
    bool OnSetActive() override;
    bool OnKillActive() override;
    bool DoDataExchange(bool save) override;
    void customEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnLocationChanged(int index);
    void OnZoneChanged(int index);
    void OnAddLocation();
    void OnAddZone();
    void OnUpdate();
    void OnStartControl();
    // The speeds a granted claim sets: pan/tilt step 1, zoom speed mode 0.
    void SetSpeeds();
    void OnPresetChosen(int index);
    void OnExposureChosen();
    void SetUpExposure();
    void MoveTab(int32_t focus);

    ConfigSystem& config_;
    uint32_t language_;
    CFG_CameraServerDialogOwner* owner_;
    QWidget* dialog_;
    platform::ui::WindowHandle handle_ = nullptr;
    int32_t camera_ = 0;
    std::u16string host_, port_;
    std::u16string name_text_;
    const CameraServer* edited_ = nullptr;
    StorageServer* storage_ = nullptr;
    Location* location_ = nullptr;
    Zone* zone_ = nullptr;
    char drive_ = 0;
    bool neverShown_ = true;
    bool active_ = false;
    bool connected_ = false;
    bool held_ = false;
    int32_t exposure_ = 0;
    std::vector<std::u16string> presetNames_;

    std::mutex thumbnailLock_;  // thumbnail_ and the thumbnail picture against the image thread
    std::vector<uint8_t> thumbnail_;
    nvr_JpegFrameBuffer previewPicture_, thumbnailPicture_;

    QLineEdit* name_ = nullptr;
    QComboBox* locations_ = nullptr;
    QPushButton* addLocation_ = nullptr;
    QComboBox* zones_ = nullptr;
    QPushButton* addZone_ = nullptr;
    CFG_PicturePane* preview_ = nullptr;
    std::unique_ptr<CFG_PreviewWindow> previewWindow_;
    CFG_PicturePane* thumbnailPane_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* startControl_ = nullptr;
    QComboBox* presets_ = nullptr;
    CCFG_BacklightControl* exposureControl_ = nullptr;
    QLineEdit* storageName_ = nullptr;
    QComboBox* drives_ = nullptr;
    bool filling_ = false;
};
