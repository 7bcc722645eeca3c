// One camera's page of the add camera server dialog (see cam_details_page.h).
#include "nvr/viewer/config/servers/qt/cam_details_page.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "nvr/viewer/camera/ib_image_buffer.h"
#include "nvr/viewer/camera/kxc_camera_class.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/config/controls/qt/backlight_control.h"
#include "nvr/viewer/config/controls/qt/config_pictures.h"
#include "nvr/viewer/config/servers/cam_details_rules.h"
#include "nvr/viewer/config/servers/camera_server_connection.h"
#include "nvr/viewer/config/servers/camera_server_dialog_owner.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/qt/config_page.h"
#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"
#include "nvr/viewer/foundation/slate/qt/sa_qt_support.h"
#include "nvr/viewer/foundation/toolkit/qt/nvr_icon_button.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/servers/server_stats.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform-qt/posted_message.h"

namespace {

// Posted by the image thread: repaint the pictures.
constexpr uint32_t kRepaintMessage = 0x8000 + 87;

// Ties one camera's live session to a form of its settings. The members hold the truth: handlers
// copy the user's choices into them, DoDataExchange(false) refills the controls from them, and
// Values gathers them for the dialog. Connection and control changes set connected_ and held_,
// which decide what is enabled and whether the overlay on the preview is active. Live pictures
// come in on the image thread, which decodes them and posts a repaint, while mouse events on the
// preview go through the event filter to the overlay.
QString PageText(const std::u16string& s) {
    return QString::fromStdU16String(s);
}

}  // namespace

// The pane keeps only a reference, so the buffer must outlive it.
CFG_PicturePane::CFG_PicturePane(nvr_JpegFrameBuffer& buffer, QWidget* parent)
    : QWidget(parent), buffer_(buffer) {
    // Qt no longer clears the background for this widget, so paintEvent has to cover every pixel
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CFG_PicturePane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    SaQtDc dc(&painter, SaRect{0, 0, width(), height()});
    // When the buffer draws nothing, for instance before a first picture, the pane is filled
    // black; otherwise stale pixels would stay on screen.
    if (!buffer_.Draw(dc, SaRect{0, 0, width(), height()})) painter.fillRect(rect(), Qt::black);
}

platform::ui::WindowHandle CFG_PreviewWindow::GetWindowHandle() {
    return platform::qt::window_handle(pane_);
}

void CFG_PreviewWindow::SetSystemCursor(int32_t id) {
    pane_->setCursor(SaSystemCursor(id));
}

void CFG_PreviewWindow::SetResourceCursor(int32_t id) {
    pane_->setCursor(SaResourceCursor(id));
}

SaRect CFG_PreviewWindow::GetClientRect() {
    return {0, 0, pane_->width(), pane_->height()};
}

SaPoint CFG_PreviewWindow::ClientToScreen(SaPoint client) {
    const QPoint p = pane_->mapToGlobal(QPoint(client.x, client.y));
    return {p.x(), p.y()};
}

// The handle may belong to any widget, not just the pane. If it resolves to no widget, the point
// comes back unconverted, still in screen coordinates.
SaPoint CFG_PreviewWindow::ScreenToClient(platform::ui::WindowHandle window, SaPoint screen) {
    auto* widget = qobject_cast<QWidget*>(platform::qt::object_for_handle(window));
    if (widget == nullptr) return screen;
    const QPoint p = widget->mapFromGlobal(QPoint(screen.x, screen.y));
    return {p.x(), p.y()};
}

// widgetAt knows only this application's widgets, so over another program's window the result is
// null.
platform::ui::WindowHandle CFG_PreviewWindow::WindowFromPoint(SaPoint screen) {
    QWidget* under = QApplication::widgetAt(QPoint(screen.x, screen.y));
    return under != nullptr ? platform::qt::window_handle(under) : nullptr;
}

bool CFG_PreviewWindow::GetCursorPos(SaPoint& screen) {
    const QPoint p = QCursor::pos();
    screen = {p.x(), p.y()};
    return true;
}

bool CFG_PreviewWindow::SetCursorPos(SaPoint screen) {
    QCursor::setPos(QPoint(screen.x, screen.y));
    return true;
}

// True only when the pane itself is the topmost widget at the point; a widget covering it makes
// this false.
bool CFG_PreviewWindow::IsClientAreaAt(SaPoint screen) {
    return QApplication::widgetAt(QPoint(screen.x, screen.y)) == pane_;
}

// update() only schedules a repaint, and several calls before the next pass of the event loop
// merge into one.
bool CFG_PreviewWindow::InvalidateAll() {
    pane_->update();
    return true;
}

bool CFG_PreviewWindow::InvalidateDeviceRect(const SaRect& deviceRect, bool) {
    // SaRect holds edges while QRect takes a size: left 10, top 20, right 50, bottom 60 becomes 40
    // by 40 at (10, 20).
    pane_->update(QRect(deviceRect.left, deviceRect.top, deviceRect.right - deviceRect.left,
                        deviceRect.bottom - deviceRect.top));
    return true;
}

// Asking and grabbing are separate steps: the wish goes to confine_ here, and ApplyConfinement
// reads it back through Confinement to grab or release the pointer.
int32_t CFG_PreviewWindow::ConfinePointer(const SaRect* screenRect) {
    confine_.Ask(screenRect);
    return 0;
}

std::optional<SaRect> CFG_PreviewWindow::Confinement() const {
    return confine_.Current();
}

void CFG_PreviewWindow::ApplyConfinement() {
    // Off X11 Confine does nothing; a refused grab leaves the drag kept logically.
    if (const std::optional<SaRect> confined = Confinement())
        (void)x11_.Confine(pane_, *confined);
    else
        x11_.Release();
}

CCFG_PS_CS_ANC_CamDetailsPage::CCFG_PS_CS_ANC_CamDetailsPage(ConfigSystem& config, uint32_t language,
                                                             CFG_CameraServerDialogOwner* owner,
                                                             QWidget* dialog, KXC_CameraMgr* manager)
    : NVR_PropertyPage(149, 0),
      nvr_WindowPTZOverlay(kCFG_AddDialogHoldSeconds, kCFG_AddDialogWarningSeconds, kCFG_AddDialogPriority,
                           manager),
      config_(config),
      language_(language),
      owner_(owner),
      dialog_(dialog) {
    // Taken once on the UI thread, so that ImageCallback can post to the page from the image
    // thread without touching the widget.
    handle_ = platform::qt::window_handle(this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(tr("Camera Name")), 0, 0);
    name_ = CFG_Named(new QLineEdit(this), kCFG_PageName);
    name_->setMaxLength(int(kCFG_CameraNameLimit));
    grid->addWidget(name_, 0, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Location")), 1, 0);
    locations_ = CFG_Named(new QComboBox(this), kCFG_PageLocation);
    grid->addWidget(locations_, 1, 1);
    addLocation_ = CFG_Named(new QPushButton(tr("Add..."), this), kCFG_PageAddLocation);
    grid->addWidget(addLocation_, 1, 2);
    grid->addWidget(new QLabel(tr("Zone")), 2, 0);
    zones_ = CFG_Named(new QComboBox(this), kCFG_PageZone);
    grid->addWidget(zones_, 2, 1);
    addZone_ = CFG_Named(new QPushButton(tr("Add..."), this), kCFG_PageAddZone);
    grid->addWidget(addZone_, 2, 2);

    auto* pictures = new QHBoxLayout();
    auto* previewBox = new QGroupBox(tr("Preview"), this);
    auto* previewLayout = new QVBoxLayout(previewBox);
    preview_ = CFG_Named(new CFG_PicturePane(previewPicture_, previewBox), kCFG_PagePreview);
    // The overlay's rectangle below is written out for this size: 159 is 160 - 1 and 119 is 120 -
    // 1. Change both together.
    preview_->setFixedSize(160, 120);
    previewWindow_ = std::make_unique<CFG_PreviewWindow>(preview_);
    // The overlay works in the preview's own coordinates, one point in from its edge.
    WPO_SetWindow(previewWindow_.get(), SaRect{1, 1, 159, 119});
    // Without tracking, Qt reports moves only while a button is down, and the cursor could not
    // follow the overlay's zones as the pointer passes over them.
    preview_->setMouseTracking(true);
    preview_->installEventFilter(this);
    previewLayout->addWidget(preview_);
    // Start Control: an icon button with the configuration list's camera (image 4) in both looks.
    auto* startControl = CFG_Named(new nvr_IconButton(previewBox), kCFG_PageStartControl);
    startControl->setText(tr("Start Control"));
    startControl->SetImageList(CFG_GetImageList(), kCFG_StartControlImage, kCFG_StartControlImage);
    startControl_ = startControl;
    previewLayout->addWidget(startControl_);
    pictures->addWidget(previewBox);
    auto* thumbBox = new QGroupBox(tr("Thumbnail"), this);
    auto* thumbLayout = new QVBoxLayout(thumbBox);
    thumbnailPane_ = CFG_Named(new CFG_PicturePane(thumbnailPicture_, thumbBox), kCFG_PageThumbnail);
    thumbnailPane_->setFixedSize(60, 45);
    thumbLayout->addWidget(thumbnailPane_);
    update_ = CFG_Named(new QPushButton(tr("Update"), thumbBox), kCFG_PageUpdate);
    thumbLayout->addWidget(update_);
    pictures->addWidget(thumbBox);
    grid->addLayout(pictures, 3, 0, 1, 3);

    grid->addWidget(new QLabel(tr("Preset Angle")), 4, 0);
    presets_ = CFG_Named(new QComboBox(this), kCFG_PagePreset);
    grid->addWidget(presets_, 4, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Exposure Compensation")), 5, 0);
    exposureControl_ = CFG_Named(new CCFG_BacklightControl(this), kCFG_PageExposure);
    grid->addWidget(exposureControl_, 5, 1, 1, 2);
    auto* save = new QGroupBox(tr("Save Video in"), this);
    auto* saveLayout = new QGridLayout(save);
    saveLayout->addWidget(new QLabel(tr("Storage Server")), 0, 0);
    storageName_ = CFG_Named(new QLineEdit(save), kCFG_PageStorageServer);
    // The name is for display; it follows storage_ and is never read back.
    storageName_->setReadOnly(true);
    saveLayout->addWidget(storageName_, 0, 1);
    saveLayout->addWidget(new QLabel(tr("Drive")), 1, 0);
    drives_ = CFG_Named(new QComboBox(save), kCFG_PageDrive);
    saveLayout->addWidget(drives_, 1, 1);
    grid->addWidget(save, 6, 0, 1, 3);

    // The combo boxes are connected through activated, which fires only for a user's choice.
    // Refilling them in DoDataExchange therefore does not run these handlers.
    connect(locations_, &QComboBox::activated, this, [this](int i) { OnLocationChanged(i); });
    connect(zones_, &QComboBox::activated, this, [this](int i) { OnZoneChanged(i); });
    connect(addLocation_, &QPushButton::clicked, this, [this] { OnAddLocation(); });
    connect(addZone_, &QPushButton::clicked, this, [this] { OnAddZone(); });
    connect(update_, &QPushButton::clicked, this, [this] { OnUpdate(); });
    connect(startControl_, &QPushButton::clicked, this, [this] { OnStartControl(); });
    connect(presets_, &QComboBox::activated, this, [this](int i) { OnPresetChosen(i); });
    connect(exposureControl_, &QComboBox::activated, this, [this] { OnExposureChosen(); });
    connect(drives_, &QComboBox::activated, this, [this](int i) {
        const QString text = drives_->itemText(i);
        // The drive is the first character of the item, and 0 stands for no drive.
        drive_ = text.isEmpty() ? 0 : char(text.at(0).toLatin1());
    });
    // textEdited fires for typing but not for setText, so name_text_ follows each keystroke and
    // setting the name from code does not loop back.
    connect(name_, &QLineEdit::textEdited, this,
            [this](const QString& t) { name_text_ = t.toStdU16String(); });
    // The filter sees keys before the controls do, which is how eventFilter takes over Enter, Tab
    // and the function keys. The preview was given the filter above.
    for (QWidget* w :
         {static_cast<QWidget*>(name_), static_cast<QWidget*>(locations_), static_cast<QWidget*>(zones_),
          static_cast<QWidget*>(addLocation_), static_cast<QWidget*>(addZone_),
          static_cast<QWidget*>(update_), static_cast<QWidget*>(startControl_),
          static_cast<QWidget*>(presets_), static_cast<QWidget*>(exposureControl_),
          static_cast<QWidget*>(storageName_), static_cast<QWidget*>(drives_)})
        w->installEventFilter(this);
    // The first fill comes last, as it touches nearly every control made above. No session is
    // connected yet, so the models are not asked.
    DoDataExchange(false);
}

// Detaching has to happen in the body: the pictures and the lock that ImageCallback uses are
// destroyed as soon as it ends.
CCFG_PS_CS_ANC_CamDetailsPage::~CCFG_PS_CS_ANC_CamDetailsPage() {
    // The image thread may be in ImageCallback until the client is detached.
    Disconnect();
}

// The same host, port and camera connect again only if the session is gone, so repeated calls do
// not interrupt a live picture.
void CCFG_PS_CS_ANC_CamDetailsPage::SetCameraServer(const std::u16string& host, const std::u16string& port,
                                                    int32_t camera) {
    // A page on that session for that camera already stays as it is.
    if (host == host_ && port == port_ && camera == camera_ && GetSession() != nullptr) return;
    host_ = host;
    port_ = port;
    camera_ = camera;
    Connect(host, port, camera);
    // Only the page on show is resumed here; a hidden one is resumed by OnSetActive.
    if (active_) Resume();
}

// Choosses the drive again for the new server, starting from the present letter. With null the
// letter is kept and only the name is cleared. The drive list itself is refilled at the next
// DoDataExchange(false).
void CCFG_PS_CS_ANC_CamDetailsPage::SetStorageServer(StorageServer* storage) {
    storage_ = storage;
    if (storage != nullptr) {
        drive_ = CFG_ChooseDrive(drive_, storage);
        storageName_->setText(PageText(storage->GetName()));
    } else {
        storageName_->clear();
    }
}

// Keeps the zone inside the location: a zone belonging elsewhere is dropped, and GetZone later
// picks the new location's first one. A null location leaves the zone alone.
void CCFG_PS_CS_ANC_CamDetailsPage::SetLocation(Location* location) {
    if (location != nullptr && zone_ != nullptr && config_.FindLocationOfZone(zone_) != location)
        zone_ = nullptr;
    location_ = location;
}

// Not a plain getter: with no zone chosen it takes the current location's first zone and stores
// it, so later calls agree. It returns null when there is no location or the location has no
// zones.
Zone* CCFG_PS_CS_ANC_CamDetailsPage::GetZone() {
    if (zone_ != nullptr) return zone_;
    Location* current = CFG_CurrentLocation(config_, nullptr, location_);
    if (current != nullptr && !current->GetZones().empty()) zone_ = current->GetZones()[0];
    return zone_;
}

void CCFG_PS_CS_ANC_CamDetailsPage::SetCameraName(const std::u16string& name) {
    // Cut to the same limit as the field, so that the member and the text shown stay equal.
    name_text_ = name.substr(0, kCFG_CameraNameLimit);
    name_->setText(PageText(name_text_));
}

std::u16string CCFG_PS_CS_ANC_CamDetailsPage::GetCameraName() const {
    return name_text_;
}

// The bytes and the decoded picture change under one lock, because ImageCallback tests and
// replaces both on the image thread. Empty bytes blank the thumbnail, and the next live picture
// then fills it.
void CCFG_PS_CS_ANC_CamDetailsPage::SetThumbnail(const std::vector<uint8_t>& jpeg) {
    std::lock_guard lock(thumbnailLock_);
    thumbnail_ = jpeg;
    thumbnailPicture_.Clear();
    if (!jpeg.empty()) thumbnailPicture_.Decode(jpeg.data(), jpeg.size(), 0, 0, nullptr, 0, true);
}

// Returns a copy made under the lock, so the caller's bytes stay put when the image thread stores
// a new thumbnail.
std::vector<uint8_t> CCFG_PS_CS_ANC_CamDetailsPage::ThumbnailBytes() {
    std::lock_guard lock(thumbnailLock_);
    return thumbnail_;
}

// Needs no DoDataExchange(true) first, since the handlers keep the members current. Going through
// GetZone gives a page that was never shown its default zone too.
CFG_CameraPageValues CCFG_PS_CS_ANC_CamDetailsPage::Values() {
    CFG_CameraPageValues v;
    v.name = name_text_;
    v.drive = drive_;
    v.thumbnail = ThumbnailBytes();
    v.zone = GetZone();
    return v;
}

bool CCFG_PS_CS_ANC_CamDetailsPage::Refresh() {
    update();
    preview_->update();
    thumbnailPane_->update();
    return DoDataExchange(false);
}

bool CCFG_PS_CS_ANC_CamDetailsPage::OnInitDialog() {
    SetUpExposure();
    // Runs the control handler again with the state already held, which sets the overlay and
    // refills the controls now that the page is being shown.
    OnControlState(held_ ? 1 : 0);
    return NVR_PropertyPage::OnInitDialog();
}

// The level count comes from the live session if connected, else from the server being edited,
// else it is 2. The level is read only from a live session and is otherwise 0.
void CCFG_PS_CS_ANC_CamDetailsPage::SetUpExposure() {
    int32_t count = 2, level = 0;
    if (KXC_CameraObject* session = GetSession(); session != nullptr && connected_) {
        int32_t type = 0;
        {
            // The lock covers just the reading of the type and is released before the session is
            // asked for its level.
            std::lock_guard lock(session->record().lock);
            type =
                int32_t(KXC_CameraTypeOfServer(session->record(), session->record().connection_state == 1));
        }
        count = KXC_BacklightControlKind(KXC_CameraType(type));
        level = session->GetBacklightLevel(camera_);
    } else if (edited_ != nullptr) {
        count = edited_->GetBacklightLevelCount();
    }
    exposureControl_->SetUnspecifiedIsZero(true);
    exposureControl_->SetLevelCount(count);
    exposureControl_->SetBacklight(level);
}

bool CCFG_PS_CS_ANC_CamDetailsPage::OnSetActive() {
    const bool ok = NVR_PropertyPage::OnSetActive();
    neverShown_ = false;
    // Set before Resume, so that repaint messages for the first pictures are not dropped by
    // customEvent.
    active_ = true;
    Resume();
    return ok;
}

bool CCFG_PS_CS_ANC_CamDetailsPage::OnKillActive() {
    // Cleared first, so that repaint messages still in the queue are ignored once the page is
    // hidden.
    active_ = false;
    Refresh();
    Pause();
    // A page hidden in the middle of a drag must not leave the pointer confined to its preview.
    WPO_UnClipCursor();
    return NVR_PropertyPage::OnKillActive();
}

// Saving reads only the name, because the other controls store their values through their
// handlers. Filling goes the other way and rebuilds the lists from the members and the
// configuration, so it can be called after any change.
bool CCFG_PS_CS_ANC_CamDetailsPage::DoDataExchange(bool save) {
    if (save) {
        name_text_ = name_->text().toStdU16String();
        return true;
    }
    filling_ = true;
    // The model is asked only while connected; otherwise all three flags are false.
    const bool sonyDome = connected_ && IsSonyDomeModel();
    const bool sony = connected_ && IsSonyModel();
    const bool axis = connected_ && IsAxisModel();
    const CFG_CamDetailsEnabling e = CFG_CamDetailsEnabled(connected_, held_, sonyDome, sony, axis);
    startControl_->setEnabled(e.startControl);
    presets_->setEnabled(e.presets);
    exposureControl_->setEnabled(e.exposure);
    // The chosen exposure shows only while the camera is connected and under control; at other
    // times the control shows 0, though exposure_ keeps its value.
    exposureControl_->SetBacklight(connected_ && held_ ? exposure_ : 0);
    update_->setEnabled(e.update);

    // The list is rebuilt, so the choice is carried over by its text, not its row. If "Gate" was
    // chosen and is gone from the new names, findText gives -1 and nothing is selected; the next
    // fill then finds no selection and goes back to row 0, the prompt.
    const QString kept = presets_->currentText();
    const bool hadSelection = presets_->currentIndex() >= 0;
    presets_->clear();
    presets_->addItem(PageText(CFG_String(IDS_CFG_SELECT_PRESET)));
    for (const std::u16string& n : presetNames_) presets_->addItem(PageText(n));
    presets_->setCurrentIndex(hadSelection ? presets_->findText(kept, Qt::MatchExactly) : 0);

    locations_->clear();
    Location* current = CFG_CurrentLocation(config_, zone_, location_);
    for (const Location* l : config_.GetLocations()) locations_->addItem(PageText(l->GetName()));
    // Matched by pointer rather than name, so two locations with equal names cannot be confused.
    for (size_t i = 0; i < config_.GetLocations().size(); ++i)
        if (config_.GetLocation(i) == current) locations_->setCurrentIndex(int(i));
    zones_->clear();
    if (current != nullptr) {
        // This may store the first zone as the page's zone, so what the list shows is also what
        // Values returns.
        Zone* zone = GetZone();
        const auto& list = current->GetZones();
        for (size_t i = 0; i < list.size(); ++i) {
            zones_->addItem(PageText(list[i]->GetName()));
            if (list[i] == zone) zones_->setCurrentIndex(int(i));
        }
    }
    drives_->clear();
    drives_->setEnabled(storage_ != nullptr);
    if (storage_ != nullptr) {
        for (const SS_DriveStats* d : storage_->GetDriveStats())
            drives_->addItem(QString(QChar(d->GetDriveLetter())));
        // The explicit -1 is needed because a combo box selects its first item when filled. A
        // letter the server does not report also ends at -1, so no other drive is shown in its
        // place.
        drives_->setCurrentIndex(drive_ != 0 ? drives_->findText(QString(QChar(drive_)), Qt::MatchExactly)
                                             : -1);
        storageName_->setText(PageText(storage_->GetName()));
    } else {
        storageName_->clear();
    }
    // setText moves the cursor to the end, so it is skipped when nothing changed; a refresh while
    // the user types leaves the cursor where it is.
    if (name_->text().toStdU16String() != name_text_) name_->setText(PageText(name_text_));
    filling_ = false;
    return true;
}

// Status 0 means connected. 2 and 3 give the session up, while any other value, such as 1, keeps
// it but ends control and the overlay. connected_ must be set first, since SetUpExposure and the
// refill both read it.
void CCFG_PS_CS_ANC_CamDetailsPage::OnConnectionState(int32_t status) {
    connected_ = status == 0;
    if (status == 2 || status == 3) {
        Disconnect();
    } else if (status != 0) {
        held_ = false;
        WPO_Deactivate();
        Resume();
    }
    if (status != 0) held_ = false;
    SetUpExposure();
    Refresh();
}

// States 1 and 4 count as having control; every other state switches the overlay off. The refill
// at the end enables the controls to match and shows the preset names just read.
void CCFG_PS_CS_ANC_CamDetailsPage::OnControlState(int32_t state) {
    held_ = state == 1 || state == 4;
    if (held_) {
        // A multiplexed session is shared by several cameras, so this page's camera is selected
        // before its presets are read.
        if (KXC_CameraObject* session = GetSession(); session != nullptr && session->IsMultiplexed())
            SelectCamera(camera_);
        // Emptied first, so no names from an earlier hold remain.
        presetNames_.clear();
        GetPresetNames(presetNames_, language_);
        WPO_Activate(IsDomeModel());
        WPO_PointerCheck(IsDomeModel());  // a pointer resting over the preview takes its zone
    } else {
        WPO_Deactivate();
    }
    DoDataExchange(false);
}

void CCFG_PS_CS_ANC_CamDetailsPage::OnLocationChanged(int index) {
    Location* chosen = index >= 0 && size_t(index) < config_.GetLocations().size()
                           ? config_.GetLocation(size_t(index))
                           : nullptr;
    // Compared before location_ is overwritten, because the current location is worked out from
    // it. Choosing the same location again keeps the zone; a different one clears it, and the
    // refresh picks that location's first zone.
    if (chosen != CFG_CurrentLocation(config_, zone_, location_)) zone_ = nullptr;
    location_ = chosen;
    Refresh();
}

// The row is an index into the current location's zones, in the order DoDataExchange listed them.
// A row outside them changes nothing.
void CCFG_PS_CS_ANC_CamDetailsPage::OnZoneChanged(int index) {
    Location* current = CFG_CurrentLocation(config_, zone_, location_);
    if (current != nullptr && index >= 0 && size_t(index) < current->GetZones().size())
        zone_ = current->GetZones()[size_t(index)];
}

void CCFG_PS_CS_ANC_CamDetailsPage::OnAddLocation() {
    if (owner_ == nullptr) return;
    // Null, when no location was added, leaves the choice alone. The refresh runs either way, so
    // the list matches the configuration.
    if (Location* added = owner_->AddLocation()) SetLocation(added);
    Refresh();
    addLocation_->setDefault(true);
}

void CCFG_PS_CS_ANC_CamDetailsPage::OnAddZone() {
    if (owner_ == nullptr) return;
    if (Zone* added = owner_->AddZone(nullptr, CFG_CurrentLocation(config_, zone_, location_))) zone_ = added;
    Refresh();
    addZone_->setDefault(true);
}

// Only the bytes are cleared, so the old thumbnail stays visible until the next picture replaces
// it. The lock is needed because the image thread tests for empty bytes.
void CCFG_PS_CS_ANC_CamDetailsPage::OnUpdate() {
    {
        std::lock_guard lock(thumbnailLock_);
        thumbnail_.clear();  // the next live picture becomes the thumbnail
    }
    update_->setDefault(true);
}

// Called once control is gained, from the button or from a double click that the overlay accepted.
// Without a session it does nothing.
void CCFG_PS_CS_ANC_CamDetailsPage::SetSpeeds() {
    if (KXC_CameraObject* session = GetSession()) {
        session->StepPanTiltSpeed(camera_, 1, 1);
        session->SetZoomSpeedMode(camera_, 0, 1);
    }
}

// Ends a drag as if the button had been released at the last known point, for cases where no real
// release arrives.
void CCFG_PS_CS_ANC_CamDetailsPage::EndDrag() {
    if (WPO_IsDragging()) {
        const SaPoint last = WPO_LastPoint();
        WPO_OnButtonUp(last.x, last.y);
    }
}

void CCFG_PS_CS_ANC_CamDetailsPage::OnStartControl() {
    if (RequestControl()) SetSpeeds();
    // Posted whether or not control was granted, and handled by the dialog after this click is
    // finished.
    if (dialog_ != nullptr)
        platform::qt::post_message(platform::qt::window_handle(dialog_), kCFG_SetDefaultButtonMessage, 1, 0);
}

void CCFG_PS_CS_ANC_CamDetailsPage::OnPresetChosen(int index) {
    // Row 0 is the prompt, so rows are one ahead of the presets: row 3 goes to preset 2.
    if (filling_ || index <= 0) return;
    GoToPreset(index - 1, true);
    int32_t pan = 0, tilt = 0, zoom = 0;
    uint8_t backlight = 0;
    // The exposure follows the preset's backlight flag. If the preset cannot be read, the previous
    // exposure stays.
    if (GetPreset(index - 1, pan, tilt, zoom, backlight)) {
        exposure_ = CFG_PresetExposureLevel(backlight != 0);
        exposureControl_->SetBacklight(exposure_);
    }
}

// The level is remembered as well as sent, because the next refill shows exposure_ and would
// otherwise put the old level back.
void CCFG_PS_CS_ANC_CamDetailsPage::OnExposureChosen() {
    exposure_ = exposureControl_->GetBacklight();
    SetBacklightLevel(camera_, exposure_);
}

// Runs on the image thread, so it touches no widgets. `data` belongs to the locked image and must
// be decoded and copied before IB_UnlockImage; the early return comes only when nothing was
// locked.
void CCFG_PS_CS_ANC_CamDetailsPage::ImageCallback(IB_ImageBuffer* buffer, int32_t, int32_t) {
    int32_t index = 0;
    uint8_t* data = nullptr;
    size_t size = 0;
    if (buffer == nullptr || !buffer->IB_LockLatestImage(index, data, size)) return;
    previewPicture_.Decode(data, size, 0, 0, nullptr, 0, true);
    {
        std::lock_guard lock(thumbnailLock_);
        // Empty bytes mean a thumbnail is wanted, either at the start or after Update. The first
        // picture fills it and later ones leave it alone.
        if (thumbnail_.empty()) {
            thumbnail_.assign(data, data + size);
            thumbnailPicture_.Clear();
            thumbnailPicture_.Decode(data, size, 0, 0, nullptr, 0, true);
        }
    }
    buffer->IB_UnlockImage(index);
    platform::qt::post_message(handle_, kRepaintMessage, 0, 0);
}

void CCFG_PS_CS_ANC_CamDetailsPage::customEvent(QEvent* event) {
    platform::qt::PostedMessageEvent* posted = platform::qt::PostedMessageEvent::from(event);
    if (posted == nullptr) {
        NVR_PropertyPage::customEvent(event);
        return;
    }
    // A hidden page skips the repaint; its panes are painted anyway when it is shown again.
    if (posted->message().message == kRepaintMessage && active_) {
        preview_->update();
        thumbnailPane_->update();
    }
}

bool CCFG_PS_CS_ANC_CamDetailsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == preview_) {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseMove || type == QEvent::MouseButtonPress ||
            type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint at = mouse->position().toPoint();
            // Qt reports no button for a move, so this is tested only for presses, releases and
            // double clicks.
            const bool left = mouse->button() == Qt::LeftButton;
            if (type == QEvent::MouseMove) {
                WPO_OnMouseMove(at.x(), at.y());
                WPO_UpdateCursor(connected_ && IsDomeModel(), true);  // the zone's cursor
            } else if (type == QEvent::MouseButtonPress && left) {
                WPO_OnButtonDown(at.x(), at.y());
            } else if (type == QEvent::MouseButtonRelease && left) {
                WPO_OnButtonUp(at.x(), at.y());
            } else if (type == QEvent::MouseButtonDblClick && left && WPO_OnClick(at.x(), at.y())) {
                SetSpeeds();
            }
        }
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The function keys have consecutive codes, so F1 gives 0 and F24 gives 23, while letters
        // and Tab come out negative.
        const int fn = key->key() - Qt::Key_F1;
        const bool overPreview = preview_->underMouse() || watched == preview_ || WPO_IsDragging();
        if (overPreview && fn >= 0 && fn < 24) return true;  // F1..F24 over the preview or while dragging
        // Any other key during a drag frees the pointer, so the user is not left stuck inside the
        // preview.
        if (WPO_IsDragging()) WPO_UnClipCursor();
        if (event->type() == QEvent::KeyPress &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // Enter presses the button that has the focus, not the dialog's default button. On
            // other controls it goes on to the base class.
            if (auto* button = qobject_cast<QPushButton*>(watched);
                button != nullptr && button->isEnabled()) {
                button->click();
                return true;
            }
        }
        // Only plain Tab is taken over; Shift+Tab arrives as another key and keeps Qt's order. A
        // control whose object name is not a number is also left to Qt.
        if (event->type() == QEvent::KeyPress && key->key() == Qt::Key_Tab &&
            key->modifiers() == Qt::NoModifier)
            if (auto* w = qobject_cast<QWidget*>(watched)) {
                bool ok = false;
                const int32_t id = w->objectName().toInt(&ok);
                if (ok) {
                    MoveTab(id);
                    return true;
                }
            }
    }
    return NVR_PropertyPage::eventFilter(watched, event);
}

void CCFG_PS_CS_ANC_CamDetailsPage::MoveTab(int32_t focus) {
    // The rule works on ids alone and asks back through the lambda; a control that is missing
    // counts as disabled.
    const CFG_TabStep step = CFG_CamDetailsTab(focus, connected_, [this](int32_t id) {
        QWidget* w = findChild<QWidget*>(QString::number(id));
        return w != nullptr && w->isEnabled();
    });
    // All defaults are cleared first, so at most one button of the page is the default afterwards.
    for (QPushButton* b : findChildren<QPushButton*>()) b->setDefault(false);
    if (step.defaultButton > 1)
        if (auto* b = findChild<QPushButton*>(QString::number(step.defaultButton))) b->setDefault(true);
    // Button 1 belongs to the dialog, not to this page, so findChild could not reach it and the
    // dialog is asked by message. A value of 0 leaves no default here.
    if (step.defaultButton == 1 && dialog_ != nullptr)
        platform::qt::post_message(platform::qt::window_handle(dialog_), kCFG_SetDefaultButtonMessage, 1, 0);
    // With 0 the focus stays where it is.
    if (step.next != 0)
        if (QWidget* next = findChild<QWidget*>(QString::number(step.next)))
            next->setFocus(Qt::TabFocusReason);
}
