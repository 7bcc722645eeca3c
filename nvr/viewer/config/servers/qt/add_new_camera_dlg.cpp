// The add (or edit) camera server dialog (see add_new_camera_dlg.h).
#include "nvr/viewer/config/servers/qt/add_new_camera_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/config/servers/camera_server_connection.h"
#include "nvr/viewer/config/servers/camera_server_dialog_owner.h"
#include "nvr/viewer/config/servers/qt/cam_details_page.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/qt/config_page.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/toolkit/qt/property_sheet.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform-qt/posted_message.h"
#include "platform/ui/ui_services.h"

namespace {

// Runs the dialog that adds or edits a camera server, with the address fields beside a property
// sheet of camera pages. Begin loads the model, and the first show copies it into the controls.
// Connect starts a session whose messages come back through customEvent to OnConnectionState,
// which fills the model and rebuilds the pages. accept checks the input step by step and stops at
// the first failure, done ends the session, and TakeResult hands the values of the model and the
// pages to the caller's state.
QString DialogText(const std::u16string& s) {
    return QString::fromStdU16String(s);
}
std::u16string DialogInput(const QLineEdit* e) {
    return e->text().toStdU16String();
}

// The rate OnConnect starts a session with; 5 when there are no client settings.
float MaxLiveRate() {
    nvr_ClientSettings* settings = GetClientSettings();
    return settings != nullptr ? float(settings->MaxRate.load()) : 5.0f;
}

}  // namespace

// Builds the controls without values. OnInitDialog fills them at the first show, which leaves the
// caller time to call Begin in between.
CCFG_PS_CS_AddNewCameraDlg::CCFG_PS_CS_AddNewCameraDlg(QWidget* parent, ConfigSystem& config,
                                                       uint32_t language, CFG_CameraServerDialogOwner* owner,
                                                       KXC_CameraMgr* manager)
    : QDialog(parent),
      config_(config),
      language_(language),
      owner_(owner),
      manager_(manager),
      model_(config, language) {
    auto* form = new QFormLayout();
    host_ = CFG_Named(new QLineEdit(this), 1209);
    host_->setMaxLength(255);
    port_ = CFG_Named(new QLineEdit(this), 1211);
    port_->setMaxLength(5);
    name_ = CFG_Named(new QLineEdit(this), 1208);
    // Shows the model's display name; it is refreshed after a successful connection.
    name_->setReadOnly(true);
    user_ = CFG_Named(new QLineEdit(this), 1207);
    user_->setMaxLength(20);
    password_ = CFG_Named(new QLineEdit(this), 1206);
    password_->setMaxLength(20);
    password_->setEchoMode(QLineEdit::Password);
    connect_ = CFG_Named(new QPushButton(tr("Connect"), this), 1205);
    storageList_ = CFG_Named(new QComboBox(this), 1035);
    recordingHost_ = CFG_Named(new QLineEdit(this), 1013);
    recordingHost_->setMaxLength(255);
    // The recording address cannot be typed: it comes from the model, or from the live address
    // when it is still empty at OK.
    recordingHost_->setEnabled(false);
    recordingPort_ = CFG_Named(new QLineEdit(this), 1016);
    recordingPort_->setMaxLength(5);
    recordingPort_->setEnabled(false);
    recordingStream_ = CFG_Named(new QCheckBox(tr("Use the recording-mode stream"), this), 1814);
    input1_ = CFG_Named(new QCheckBox(tr("Input 1"), this), 1506);
    input2_ = CFG_Named(new QCheckBox(tr("Input 2"), this), 1507);
    form->addRow(tr("Host Name or IP"), host_);
    form->addRow(tr("Port"), port_);
    form->addRow(tr("Camera Server Name"), name_);
    form->addRow(tr("User Name"), user_);
    form->addRow(tr("Password"), password_);
    form->addRow(QString(), connect_);
    form->addRow(tr("Storage Server"), storageList_);
    form->addRow(tr("Host Name or IP"), recordingHost_);
    form->addRow(tr("Port"), recordingPort_);
    form->addRow(QString(), recordingStream_);
    auto* inputs = new QHBoxLayout();
    inputs->addWidget(input1_);
    inputs->addWidget(input2_);
    form->addRow(tr("Invert Input"), inputs);

    sheet_ = std::make_unique<NVR_PropertySheet>(QString());
    // A page is made for every possible camera and lives as long as the dialog. The sheet only
    // borrows the ones the model's plan names, so a page taken out of it keeps its state.
    for (int32_t n = 1; n <= kCFG_MaxCameraPages; ++n)
        pages_[size_t(n - 1)] =
            std::make_unique<CCFG_PS_CS_ANC_CamDetailsPage>(config_, language_, owner_, this, manager_);

    ok_ = CFG_Named(new QPushButton(tr("OK"), this), 1);
    cancel_ = CFG_Named(new QPushButton(tr("Cancel"), this), 2);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* columns = new QHBoxLayout();
    columns->addLayout(form);
    // Frame 1010 only keeps the sheet's place in the layout (it draws nothing); the sheet follows it.
    // It lies over the sheet, so the pointer passes through it to the pages.
    frame_ = CFG_Named(new QWidget(this), 1010);
    frame_->setMinimumSize(420, 460);
    frame_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Installed before the layout exists, so the filter also sees the first placing of the frame.
    frame_->installEventFilter(this);
    columns->addWidget(frame_);
    auto* top = new QVBoxLayout(this);
    top->addLayout(columns);
    top->addLayout(buttons);
    sheet_->Create(this, NVR_WS_CHILD | NVR_WS_VISIBLE);
    sheet_->lower();  // its margin round the tabs never covers the controls beside the frame

    connect(connect_, &QPushButton::clicked, this, [this] { OnConnect(); });
    connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    // activated comes only from the user's choice, so setting the index in code does not run the
    // handler again.
    connect(storageList_, &QComboBox::activated, this, [this](int i) { OnStorageServerChanged(i); });
    // clicked is not sent by setChecked, so loading a server that has the flag set does not open
    // the box.
    connect(recordingStream_, &QCheckBox::clicked, this, [this](bool on) {
        if (on) ShowBox(IDS_CFG_RECORDING_STREAM, platform::ui::MB_OK);
    });
}

CCFG_PS_CS_AddNewCameraDlg::~CCFG_PS_CS_AddNewCameraDlg() {
    // done has normally ended the session already, and then this does nothing. It matters when the
    // dialog is destroyed without having been closed, as the pages must not go while a session
    // still runs.
    StopSession();
    // The sheet lets go of the pages before they go.
    while (sheet_->GetPageCount() > 0) sheet_->RemovePage(sheet_->GetPageCount() - 1);
    sheet_.reset();
}

// Must run before the dialog is first shown, because OnInitDialog reads the model and the location
// and zone set here.
void CCFG_PS_CS_AddNewCameraDlg::Begin(const CFG_CameraServerDialogState& state) {
    model_.Begin(state);
    SetLocationAndZone(state.location, state.zone);
}

// Only remembers the two; OnInitDialog passes them on to the pages, so a call after the first show
// does not reach them.
void CCFG_PS_CS_AddNewCameraDlg::SetLocationAndZone(Location* location, Zone* zone) {
    location_ = location;
    zone_ = zone;
}

// The frame and the sheet are both children of the dialog, so the frame's geometry can be used for
// the sheet without mapping. The pages' width is limited as well, to fit the place worked out for
// the sheet.
void CCFG_PS_CS_AddNewCameraDlg::PlaceSheet() {
    const QRect f = frame_->geometry();
    const CFG_CameraSheetPlace p = CFG_PlaceCameraSheet(f.x(), f.y(), f.width(), f.height());
    if (QLayout* inside = sheet_->layout())
        inside->setContentsMargins(p.margin, p.margin, p.margin, p.margin);
    sheet_->setGeometry(p.x, p.y, p.width, p.height);
    for (auto& page : pages_) page->setMaximumWidth(p.pageWidth);
}

bool CCFG_PS_CS_AddNewCameraDlg::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed: it still goes to the base class, and the frame receives it.
    if (watched == frame_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) PlaceSheet();
    return QDialog::eventFilter(watched, event);
}

void CCFG_PS_CS_AddNewCameraDlg::showEvent(QShowEvent* event) {
    // A dialog gets a show event each time it is shown again. Without the flag the storage servers
    // would be listed twice and typed values overwritten.
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CCFG_PS_CS_AddNewCameraDlg::OnInitDialog() {
    const CameraServer& server = model_.Server();
    host_->setText(DialogText(server.GetHost()));
    port_->setText(DialogText(server.GetPort()));
    user_->setText(DialogText(server.GetUser()));
    password_->setText(DialogText(server.GetPassword()));
    recordingHost_->setText(DialogText(server.GetRecordingHost()));
    recordingPort_->setText(DialogText(server.GetRecordingPort()));
    input1_->setChecked(server.IsSensorInverted(0));
    input2_->setChecked(server.IsSensorInverted(1));
    recordingStream_->setChecked(server.GetExtraFlag());
    name_->setText(DialogText(model_.DisplayName()));
    recordingStream_->setEnabled(model_.RecordingStreamEnabled());
    setWindowTitle(
        DialogText(CFG_String(model_.IsEditMode() ? IDS_CFG_EDIT_CAMERA_SERVER : IDS_CFG_ADD_CAMERA_SERVER)));
    // Entry 0 means no recording, so the storage servers start at entry 1: the third one in the
    // configuration is entry 3. The model is given this list index unchanged.
    storageList_->addItem(DialogText(CFG_String(IDS_CFG_DO_NOT_RECORD)));
    for (const StorageServer* s : config_.GetStorageServers())
        storageList_->addItem(DialogText(s->GetName()));
    storageList_->setCurrentIndex(model_.StorageServerListIndex());
    input1_->setEnabled(model_.GetStorageServer() != nullptr);
    input2_->setEnabled(model_.GetStorageServer() != nullptr);
    input2_->setVisible(model_.SecondInputShown(false));
    // Gives all pages the dialog's own location and zone first; RebuildCameraPages may then
    // replace the zone with the one a camera is already in.
    for (auto& page : pages_) {
        page->SetStorageServer(model_.GetStorageServer());
        page->SetLocation(location_);
        page->SetZone(zone_);
    }
    RebuildCameraPages();
    host_->setFocus();
    // The recording choice only while the viewer works with a storage server.
    storageList_->setEnabled(owner_ == nullptr || owner_->UsesStorageServer());
    // An existing server keeps its live address. For a new one OK stays disabled, and is not the
    // default button either, until a connection has succeeded.
    if (model_.IsEditMode()) {
        host_->setEnabled(false);
        port_->setEnabled(false);
    } else {
        ok_->setEnabled(false);
        ok_->setAutoDefault(false);
        ok_->setDefault(false);
    }
}

void CCFG_PS_CS_AddNewCameraDlg::ShowBox(uint32_t id, uint32_t type) {
    CFG_MessageBox(CFG_String(id), type);
}

void CCFG_PS_CS_AddNewCameraDlg::OnConnect() {
    const std::u16string host = DialogInput(host_), port = DialogInput(port_);
    // The checks return 0 when the input is acceptable, otherwise the id of the message to show.
    if (const uint32_t bad = AddCameraServerModel::CheckLiveAddress(host, port)) {
        ShowBox(bad, platform::ui::MB_ICONWARNING);
        return;
    }
    if (const uint32_t bad =
            AddCameraServerModel::CheckCredentials(DialogInput(user_), DialogInput(password_))) {
        ShowBox(bad, platform::ui::MB_ICONERROR);
        return;
    }
    // Connecting again replaces the session, so the old one is ended before a new connection
    // object takes its place.
    StopSession();
    const platform::ui::WindowHandle self = platform::qt::window_handle(this);
    connection_ = std::make_unique<CFG_CameraServerConnection>(
        [self](int32_t m, int32_t w, int32_t l) { platform::qt::post_message(self, uint32_t(m), w, l); },
        manager_);
    connect_->setEnabled(false);
    host_->setFocus();
    // Camera numbers start at 1 and the array at 0. Pages outside the sheet get the address too,
    // since the number of cameras is only known after connecting.
    for (int32_t n = 1; n <= kCFG_MaxCameraPages; ++n) pages_[size_t(n - 1)]->SetCameraServer(host, port, n);
    // The wait cursor stays until the first connection message arrives. When Start fails, it is
    // taken back here together with the disabled button.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    if (!connection_->Start(host, port, DialogInput(user_), DialogInput(password_), MaxLiveRate())) {
        QGuiApplication::restoreOverrideCursor();
        connect_->setEnabled(true);
    }
}

// Harmless without a connection. Unlike RefuseAtConnect, which only stops the connection, this
// also silences it and gives the object up, so GetSession can no longer be asked.
void CCFG_PS_CS_AddNewCameraDlg::StopSession() {
    if (connection_ == nullptr) return;
    connection_->Silence();
    connection_->Stop();
    connection_.reset();
}

// Ends a session that was made but may not be used. All pages are told state 3, the same as for a
// lost connection, and Connect can be pressed again.
void CCFG_PS_CS_AddNewCameraDlg::RefuseAtConnect(uint32_t message) {
    ShowBox(message, platform::ui::MB_ICONERROR);
    if (connection_ != nullptr) connection_->Stop();
    for (auto& page : pages_) page->OnConnectionState(3);
    connect_->setEnabled(true);
}

void CCFG_PS_CS_AddNewCameraDlg::OnConnectionState(int32_t status, int32_t reason) {
    // Later messages, such as a lost connection, arrive when no wait cursor is set, so it is
    // tested before one is taken off.
    if (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
    KXC_CameraObject* session = connection_ != nullptr ? connection_->GetSession() : nullptr;
    if (status == 0 && session != nullptr) {
        const CFG_SessionFacts facts = CFG_ReadSessionFacts(*session);
        StorageServer* current = owner_ != nullptr ? owner_->GetCurrentStorageServer() : nullptr;
        // Both gates come before the dialog writes the address into the model, so a refused server
        // does not replace the one held there. They return 0 to let it pass.
        if (const uint32_t refused = AddCameraServerModel::VersionGateAtConnect(current, facts.type)) {
            RefuseAtConnect(refused);
            return;
        }
        if (const uint32_t refused = model_.CheckModelMatch(facts.type)) {
            RefuseAtConnect(refused);
            return;
        }
        // The live address goes in before FillRecordingAddress, whose result is then read back
        // into the two disabled fields. The session's facts must be applied before RefreshPages,
        // because the page plan and the cameras come from the model.
        model_.Server().SetHost(DialogInput(host_));
        model_.Server().SetPort(DialogInput(port_));
        model_.FillRecordingAddress();
        recordingHost_->setText(DialogText(model_.Server().GetRecordingHost()));
        recordingPort_->setText(DialogText(model_.Server().GetRecordingPort()));
        model_.ApplySessionToServer(facts);
        RefreshPages();
        name_->setText(DialogText(model_.DisplayName()));
        if (!model_.IsEditMode()) ok_->setEnabled(true);
        recordingStream_->setEnabled(facts.type >= 15 && model_.GetStorageServer() != nullptr);
    } else if (status == 2) {
        CFG_MessageBox(CFG_String(AddCameraServerModel::ConnectionStatusMessage(status, reason)), 0);
        if (connection_ != nullptr) connection_->Stop();
    } else if (status == 3) {
        for (auto& page : pages_) page->OnControlState(0);  // the right is gone: no steering
        if (connection_ != nullptr) connection_->Stop();
        for (auto& page : pages_) page->OnConnectionState(3);
        ShowBox(IDS_CFG_CONNECTION_LOST, 0);
    } else {
        ShowBox(AddCameraServerModel::ConnectionStatusMessage(status, reason), 0);
    }
    // Every failure that gets this far makes Connect usable again. After a success it stays
    // disabled until a later status other than 0.
    if (status != 0) {
        connect_->setEnabled(true);
        connect_->setDefault(true);
    }
    // Only the pages of cameras the model now has are told. The range test keeps the index inside
    // the array for ids beyond the last page.
    for (const Camera* c : model_.Server().GetCameras()) {
        const int32_t n = c->GetCameraId();
        if (n >= 1 && n <= kCFG_MaxCameraPages) pages_[size_t(n - 1)]->OnConnectionState(status);
    }
    if (status == 0) ok_->setDefault(true);
}

// Rebuilds the sheet while keeping the user's place. The active page is remembered as an object
// because its index may change. If it is no longer in the sheet, the old index is used, cut to the
// last page: index 3 with two pages left gives 1.
void CCFG_PS_CS_AddNewCameraDlg::RefreshPages() {
    NVR_PropertyPage* active = sheet_->GetActivePage();
    const int index = sheet_->GetActiveIndex();
    RebuildCameraPages();
    if (active != nullptr && sheet_->GetPageIndex(active) >= 0) {
        sheet_->SetActivePage(active);
    } else if (sheet_->GetPageCount() > 0) {
        sheet_->SetActivePage(std::min(index, sheet_->GetPageCount() - 1));
    }
    input2_->setVisible(model_.SecondInputShown(true));
    if (NVR_PropertyPage* shown = sheet_->GetActivePage()) shown->update();
}

// Empties the sheet and fills it again from the model's plan. The page objects are reused, so it
// may run after each connection without losing what was entered on them.
void CCFG_PS_CS_AddNewCameraDlg::RebuildCameraPages() {
    while (sheet_->GetPageCount() > 0) sheet_->RemovePage(sheet_->GetPageCount() - 1);
    const std::vector<CFG_CameraPagePlan> plan = model_.PagePlan();
    CCFG_PS_CS_ANC_CamDetailsPage* first = nullptr;
    for (const CFG_CameraPagePlan& p : plan) {
        if (p.camera < 1 || p.camera > kCFG_MaxCameraPages) continue;  // never past the four pages
        CCFG_PS_CS_ANC_CamDetailsPage* page = pages_[size_t(p.camera - 1)].get();
        page->SetCaption(DialogText(p.caption));
        if (const Camera* camera = model_.Server().FindCameraById(p.camera)) {
            page->SetThumbnail(camera->GetThumbnail().GetData());
            // A name already on the page wins over the planned one, so a name the user typed
            // survives a rebuild.
            if (page->GetCameraName().empty()) page->SetCameraName(p.name);
            // The camera's own zone and drive are taken only until the page has been shown; after
            // that they could overwrite the user's choice.
            if (page->IsNeverShown()) {
                if (Zone* zone = model_.ZoneOfCamera(p.camera)) page->SetZone(zone);
                if (camera->GetDriveLetter() != 0) page->SetDrive(camera->GetDriveLetter());
            }
        } else {
            page->SetCameraName(u"");
        }
        page->SetStorageServer(model_.GetStorageServer());
        page->SetEditedServer(model_.EditedServer());
        page->SetExposureLevel(0);
        sheet_->AddPage(page);
        // On the server's session for its camera: live at once where another client of this
        // viewer has the session connected (editing a server the main view shows).
        if (!model_.Server().GetHost().empty())
            page->SetCameraServer(model_.Server().GetHost(), model_.Server().GetPort(), p.camera);
        if (p.activate) first = page;
    }
    // Waits until all pages are in the sheet. When called from RefreshPages, the page active
    // before is then restored over this choice.
    if (first != nullptr) sheet_->SetActivePage(first);
}

void CCFG_PS_CS_AddNewCameraDlg::OnStorageServerChanged(int index) {
    // The model has the last word: the controls are set from what it holds after the selection,
    // and when that is no storage server, the list goes back to entry 0.
    model_.SelectStorageServer(index);
    const bool chosen = model_.GetStorageServer() != nullptr;
    input1_->setEnabled(chosen);
    input2_->setEnabled(chosen);
    recordingStream_->setEnabled(model_.RecordingStreamEnabled());
    if (!chosen) storageList_->setCurrentIndex(0);
    for (auto& page : pages_) {
        page->SetStorageServer(model_.GetStorageServer());
        page->Refresh();
    }
}

// Asks every page, whether in the sheet or not, so the entry at n - 1 belongs to camera n. Each
// page takes its controls' contents in before its values are read.
std::array<CFG_CameraPageValues, kCFG_MaxCameraPages> CCFG_PS_CS_AddNewCameraDlg::PageValues() {
    std::array<CFG_CameraPageValues, kCFG_MaxCameraPages> values;
    for (int32_t n = 1; n <= kCFG_MaxCameraPages; ++n) {
        pages_[size_t(n - 1)]->UpdateData(true);
        values[size_t(n - 1)] = pages_[size_t(n - 1)]->Values();
    }
    return values;
}

void CCFG_PS_CS_AddNewCameraDlg::accept() {
    using namespace platform::ui;
    const std::u16string host = DialogInput(host_), port = DialogInput(port_);
    if (const uint32_t bad = AddCameraServerModel::CheckLiveAddress(host, port)) {
        ShowBox(bad, MB_ICONWARNING);
        return;
    }
    // Filled in before the check that follows, so an empty recording address becomes the live one
    // and is judged as such.
    if (recordingHost_->text().isEmpty()) recordingHost_->setText(host_->text());
    if (recordingPort_->text().isEmpty()) recordingPort_->setText(port_->text());
    if (const uint32_t bad = AddCameraServerModel::CheckRecordingAddress(DialogInput(recordingHost_),
                                                                         DialogInput(recordingPort_))) {
        ShowBox(bad, MB_ICONERROR);
        return;
    }
    // The model takes the values before the remaining checks, which read from it. If one of them
    // fails, the dialog stays open and the next OK stores the fields again.
    model_.StoreDialogValues(host, port, DialogInput(user_), DialogInput(password_), DialogInput(name_),
                             DialogInput(recordingHost_), DialogInput(recordingPort_), input1_->isChecked(),
                             input2_->isChecked(), recordingStream_->isChecked());
    // Type 0 means that the server is not identified, so there is nothing to hold against the
    // storage server's version. Such a server is turned away further down.
    if (model_.Server().GetType() != 0) {
        model_.SelectStorageServer(storageList_->currentIndex());
        if (const uint32_t refused =
                AddCameraServerModel::VersionGateAtOk(model_.GetStorageServer(), model_.Server().GetType())) {
            RefuseAtConnect(refused);
            return;
        }
    }
    const auto& cameras = model_.Server().GetCameras();
    // Each camera that has a page needs a zone. With two or more cameras the message names the
    // number, as the user could not tell otherwise which page is meant.
    for (const Camera* c : cameras) {
        const int32_t n = c->GetCameraId();
        if (n < 1 || n > kCFG_MaxCameraPages) continue;
        pages_[size_t(n - 1)]->Refresh();
        if (pages_[size_t(n - 1)]->GetZone() == nullptr) {
            CFG_MessageBox(cameras.size() >= 2 ? CFG_StringWithNumber(IDS_CFG_SELECT_ZONE_OF, n)
                                               : CFG_String(IDS_CFG_SELECT_ZONE),
                           MB_ICONERROR);
            return;
        }
    }
    // Tells the model which servers the owner is about to delete; without an owner none counts as
    // such.
    if (const uint32_t duplicate = model_.CheckDuplicate(
            [this](const CameraServer* s) { return owner_ != nullptr && owner_->IsPendingDelete(s); })) {
        ShowBox(duplicate, MB_ICONERROR);
        return;
    }
    // Asked before the page values are applied, so any answer but Yes leaves the dialog open with
    // the pages' values not yet in the model.
    const std::set<int32_t> removed = model_.RemovedCameras();
    if (!removed.empty()) {
        std::vector<std::u16string> names;
        for (int32_t n : removed)
            if (n >= 1 && n <= kCFG_MaxCameraPages) names.push_back(pages_[size_t(n - 1)]->GetCameraName());
        if (CFG_MessageBox(CFG_StringWithText(IDS_CFG_DELETE_SCHEDULES, CFG_JoinCameraNames(names)),
                           MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
    }
    if (model_.Server().GetType() == 0) {
        ShowBox(IDS_CFG_CANNOT_CONNECT, MB_ICONERROR);
        return;
    }
    // ApplyPageValues has to stand first in the condition: behind the storage server test it would
    // be skipped, and the values lost, whenever no storage server is chosen.
    if (model_.ApplyPageValues(PageValues()) && model_.GetStorageServer() != nullptr)
        ShowBox(IDS_CFG_SYSTEM_DRIVE, MB_OK);
    // Reached only when all checks have passed; the base class closes the dialog through done.
    QDialog::accept();
}

// Reads the pages once more, so it needs the dialog to be alive; done disconnects the pages but
// keeps them.
void CCFG_PS_CS_AddNewCameraDlg::TakeResult(CFG_CameraServerDialogState& state) {
    model_.TakeResult(PageValues(), state);
}

// OK and Cancel both end here, so the session is stopped and the pages are disconnected whichever
// way the dialog closes.
void CCFG_PS_CS_AddNewCameraDlg::done(int result) {
    StopSession();  // the session ends with the dialog; the control owner becomes none
    for (auto& page : pages_) page->Disconnect();
    QDialog::done(result);
}

void CCFG_PS_CS_AddNewCameraDlg::changeEvent(QEvent* event) {
    // A drag ends when another window becomes active, since the release of the mouse button may
    // then never reach the page.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        for (auto& page : pages_) page->EndDrag();
    QDialog::changeEvent(event);
}

void CCFG_PS_CS_AddNewCameraDlg::customEvent(QEvent* event) {
    platform::qt::PostedMessageEvent* posted = platform::qt::PostedMessageEvent::from(event);
    // Other custom events give null here and belong to the base class.
    if (posted == nullptr) {
        QDialog::customEvent(event);
        return;
    }
    const platform::thread::Message& m = posted->message();
    switch (int32_t(m.message)) {
        case kCFG_ConnectionMessage:
            // The first parameter carries the status, the second the reason used to choose the
            // message.
            OnConnectionState(int32_t(m.wparam), int32_t(m.lparam));
            break;
        case kCFG_ControlMessage:
            for (auto& page : pages_) page->OnControlState(int32_t(m.wparam));
            break;
        case kCFG_SetFocusMessage:
        case kCFG_NextControlMessage:
            // The control is found by its object name, the number as decimal text: 1205 looks for
            // "1205". A number that matches no child is ignored.
            if (QWidget* w = findChild<QWidget*>(QString::number(m.wparam))) w->setFocus();
            break;
        case kCFG_SetDefaultButtonMessage:
            if (auto* b = findChild<QPushButton*>(QString::number(m.wparam))) b->setDefault(true);
            break;
        default:
            break;
    }
}
