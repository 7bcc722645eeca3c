// The schedule item dialog (see schedule_item_dlg.h).
#include "nvr/viewer/config/scheduleitem/qt/schedule_item_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_web_page.h"
#include "nvr/viewer/config/controls/qt/backlight_control.h"
#include "nvr/viewer/config/motion/qt/motion_detection_settings_dlg.h"
#include "nvr/viewer/config/outputs/qt/external_output_set_dlg.h"
#include "nvr/viewer/config/scheduleitem/schedule_item_live_session.h"
#include "nvr/viewer/config/servers/qt/cam_details_page.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/config_view_rules.h"
#include "nvr/viewer/config/view/qt/config_page.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/video/tile/tile_external.h"
#include "nvr/viewer/video/audio_window/csound_portctrl1.h"
#include "nvr/viewer/video/control_window/qt/ccw_child_views.h"
#include "nvr/viewer/video/control_window/qt/mn_camera_control_window.h"
#include "platform-qt/posted_message.h"
#include "platform-qt/qt_dispatcher.h"
#include "platform/registry/registry.h"
#include "platform-qt/window_timers.h"

namespace {

// Runs the schedule item dialog, which edits an item or a group through form_ and, for a single
// item, tries its settings on the live camera. The first show builds the form from setup_ and
// starts the session, whose connection and control answers come back as posted messages to
// customEvent. OnConnection saves the camera's own settings in plan_ and asks for control;
// OnControl then applies the item's settings. Handlers copy the widgets into form_, let it decide,
// and often copy the result back. OK and Cancel both pass through FinishClosing and done to
// EndSession, which restores the camera.
QString ItemDialogText(const std::u16string& s) { return QString::fromStdU16String(s); }

// The preview's repaint after the image thread decoded a picture (the live camera's 1026 is the
// control right's message here).
constexpr int32_t kItemRepaintMessage = 1037;
constexpr int32_t kItemPreviewWidth = 320;
constexpr int32_t kItemPreviewHeight = 240;
constexpr int32_t kCloseRetryMs = 500;
constexpr platform::clock::Millis kCloseWaitLimit{10000};
// A second click on the audio box within this time reuses the last answer instead of asking the
// camera again.
constexpr platform::clock::Millis kAudioAnswerKept{500};
constexpr int32_t kWhiteBalanceRoundMs = 100;
// Bounds the repeated writes of one phase in StepWhiteBalance. With rounds 100 ms apart a phase
// gives up after roughly three seconds; the manual mode has a second phase for its gains, with a
// fresh count.
constexpr int32_t kWhiteBalanceRounds = 31;
constexpr int32_t kWhiteBalanceManual = 8;
// The camera mode that OnControl replaces with the manual mode (8). The white-balance table has no
// entry for it, so its item code would come out as 0.
constexpr int32_t kWhiteBalanceModeReplaced = 1;
constexpr int32_t kExposureManual = 3;
constexpr int32_t kVersionControls = 130;
constexpr int32_t kVersionShade = 200;

// Expects 0 to 1439, the minutes of one day: 510 gives 08:30. QTime has no hour 24, so 1440 would
// make an invalid time.
QTime ItemTimeOfMinutes(int32_t minutes) { return QTime(minutes / 60, minutes % 60); }
int32_t ItemMinutesOf(const QTime& t) { return t.hour() * 60 + t.minute(); }

bool ItemTypeIn(int32_t type, std::initializer_list<int32_t> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

// Only builds and wires the widgets. form_ stays null until the first show, because the caller
// sets the item, camera and version after construction; the lists are empty until FillLists.
CCFG_PS_RS_ScheduleItemDlg::CCFG_PS_RS_ScheduleItemDlg(QWidget* parent, KXC_CameraMgr* manager, uint32_t language)
    : QDialog(parent), manager_(manager), language_(language) {
    // Stands until OnInitDialog replaces it with the form's title.
    setWindowTitle(QStringLiteral("dummy title"));
    auto* schedule = new QGroupBox(tr("Schedule"), this);
    auto* times = new QGridLayout(schedule);
    times->addWidget(new QLabel(tr("Start"), schedule), 0, 0);
    start_ = CFG_Named(new QTimeEdit(schedule), kSI_StartTime);
    end_ = CFG_Named(new QTimeEdit(schedule), kSI_EndTime);
    start_->setDisplayFormat(QStringLiteral("HH:mm"));
    end_->setDisplayFormat(QStringLiteral("HH:mm"));
    times->addWidget(start_, 0, 1);
    endLabel_ = CFG_Named(new QLabel(tr("End"), schedule), kSI_EndLabel);
    times->addWidget(endLabel_, 0, 2);
    times->addWidget(end_, 0, 3);
    allDay_ = CFG_Named(new QPushButton(tr("All Day"), schedule), kSI_AllDay);
    times->addWidget(allDay_, 0, 4);
    times->addWidget(new QLabel(tr("Repeat on"), schedule), 1, 0);
    const char* dayNames[] = {"M", "T", "W", "Th", "F", "S", "S"};
    auto* dayRow = new QHBoxLayout();
    // The index ties things together: box i shows and stores form_->days[i], so the names, the
    // control ids and the form's days must keep the same order.
    for (size_t i = 0; i < days_.size(); ++i) {
        days_[i] = CFG_Named(new QCheckBox(QString::fromLatin1(dayNames[i]), schedule), kSI_DayBoxes[i]);
        dayRow->addWidget(days_[i]);
    }
    times->addLayout(dayRow, 1, 1, 1, 4);

    auto* recording = new QGroupBox(tr("Recording Settings"), this);
    auto* grid = new QGridLayout(recording);
    int row = 0;
    continuous_ = CFG_Named(new QCheckBox(tr("Continuously at Max."), recording), kSI_Continuous);
    rate_ = CFG_Named(new QComboBox(recording), kSI_Rate);
    // The box takes a listed step or a typed number. The two arrive by different signals,
    // activated for a step and textEdited for typing, and are handled differently: see
    // OnRateChosen and OnRateTyped.
    rate_->setEditable(true);
    grid->addWidget(continuous_, row, 0);
    grid->addWidget(rate_, row, 1);
    grid->addWidget(new QLabel(tr("fps"), recording), row++, 2);
    motion_ = CFG_Named(new QCheckBox(tr("On motion detection"), recording), kSI_Motion);
    motionSettings_ = CFG_Named(new QPushButton(tr("Settings..."), recording), kSI_MotionSettings);
    grid->addWidget(motion_, row, 0);
    grid->addWidget(motionSettings_, row++, 1);
    sensor_ = CFG_Named(new QCheckBox(tr("On sensor event"), recording), kSI_Sensor);
    sensorSettings_ = CFG_Named(new QPushButton(tr("Settings..."), recording), kSI_SensorSettings);
    grid->addWidget(sensor_, row, 0);
    grid->addWidget(sensorSettings_, row++, 1);
    audio_ = CFG_Named(new QCheckBox(tr("Audio recording"), recording), kSI_Audio);
    grid->addWidget(audio_, row++, 0);
    grid->addWidget(new QLabel(tr("Preset"), recording), row, 0);
    preset_ = CFG_Named(new QComboBox(recording), kSI_Preset);
    grid->addWidget(preset_, row++, 1, 1, 2);
    tour_ = CFG_Named(new QCheckBox(tr("Preset Tour"), recording), kSI_Tour);
    tourSettings_ = CFG_Named(new QPushButton(tr("Settings..."), recording), kSI_TourSettings);
    grid->addWidget(tour_, row, 0);
    grid->addWidget(tourSettings_, row++, 1);
    grid->addWidget(new QLabel(tr("Exposure\n Compensation"), recording), row, 0);
    compensation_ = CFG_Named(new CCFG_BacklightControl(recording), kSI_Compensation);
    grid->addWidget(compensation_, row++, 1, 1, 2);
    grid->addWidget(CFG_Named(new QLabel(tr("Night Mode"), recording), 1312), row, 0);
    night_ = CFG_Named(new QComboBox(recording), kSI_Night);
    grid->addWidget(night_, row++, 1, 1, 2);
    grid->addWidget(CFG_Named(new QLabel(tr("Resolution"), recording), 1243), row, 0);
    resolution_ = CFG_Named(new QComboBox(recording), kSI_Resolution);
    grid->addWidget(resolution_, row++, 1, 1, 2);
    optionLabel_ = CFG_Named(new QLabel(tr("Option"), recording), kSI_OptionLabel);
    grid->addWidget(optionLabel_, row, 0);
    auto* options = new QHBoxLayout();
    focusOption_ = CFG_Named(new QCheckBox(tr("Focus"), recording), kSI_FocusOption);
    exposureOption_ = CFG_Named(new QCheckBox(tr("Exposure"), recording), kSI_ExposureOption);
    wbOption_ = CFG_Named(new QCheckBox(tr("WB"), recording), kSI_WbOption);
    shadeOption_ = CFG_Named(new QCheckBox(tr("Smart Shade\nControl"), recording), kSI_ShadeOption);
    for (QCheckBox* box : {focusOption_, exposureOption_, wbOption_, shadeOption_}) options->addWidget(box);
    grid->addLayout(options, row++, 1, 1, 2);
    // Hidden and disabled, yet still part of the data path: LoadControls puts the form's quality
    // selection into it and StoreControls reads it back. Without its entries from FillLists the
    // stored selection would be lost on the first StoreControls.
    quality_ = CFG_Named(new QComboBox(recording), kSI_Quality);
    quality_->hide();
    quality_->setEnabled(false);
    outputs_ = CFG_Named(new QCheckBox(tr("External Outputs Setting"), recording), kSI_Outputs);
    outputsSetup_ = CFG_Named(new QPushButton(tr("Setup..."), recording), kSI_OutputsSetup);
    grid->addWidget(outputs_, row, 0);
    grid->addWidget(outputsSetup_, row++, 1);

    auto* previewBox = new QGroupBox(tr("Preview"), this);
    auto* previewLayout = new QVBoxLayout(previewBox);
    previewFrame_ = CFG_Named(new QWidget(previewBox), kSI_Preview);
    // The two extra pixels leave a border of one pixel on each side of the 320 x 240 picture,
    // which is why the pane sits at (1, 1).
    previewFrame_->setFixedSize(kItemPreviewWidth + 2, kItemPreviewHeight + 2);
    // The pane is given picture_, the same object into which the session's picture callback
    // decodes; a posted repaint message then makes it draw.
    previewPane_ = new CFG_PicturePane(picture_, previewFrame_);
    previewPane_->setGeometry(1, 1, kItemPreviewWidth, kItemPreviewHeight);
    previewLayout->addWidget(previewFrame_);
    auto* cameraButtons = new QHBoxLayout();
    startControl_ = CFG_Named(new QPushButton(tr("Start Control"), previewBox), kSI_StartControl);
    // Shown by EnableCameraControls while the camera is connected and the control right is not
    // held.
    startControl_->hide();
    startControl_->setEnabled(false);
    control_ = CFG_Named(new QPushButton(tr("Control..."), previewBox), kSI_Control);
    control_->setEnabled(false);
    setup_button_ = CFG_Named(new QPushButton(tr("Setup..."), previewBox), kSI_Setup);
    cameraButtons->addWidget(startControl_);
    cameraButtons->addWidget(control_);
    cameraButtons->addWidget(setup_button_);
    previewLayout->addLayout(cameraButtons);

    ok_ = CFG_Named(new QPushButton(tr("OK"), this), 1);
    cancel_ = CFG_Named(new QPushButton(tr("Cancel"), this), 2);
    ok_->setDefault(true);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* left = new QVBoxLayout();
    left->addWidget(schedule);
    left->addWidget(recording);
    auto* columns = new QHBoxLayout();
    columns->addLayout(left);
    columns->addWidget(previewBox, 0, Qt::AlignTop);
    auto* top = new QVBoxLayout(this);
    top->addLayout(columns);
    top->addLayout(buttons);

    // The template's initial states.
    for (QWidget* w : std::initializer_list<QWidget*>{rate_, motionSettings_, sensorSettings_, preset_, tour_,
                                                      tourSettings_, compensation_, outputs_, outputsSetup_})
        w->setEnabled(false);

    // All timers of the dialog end in OnTimer, which tells them apart by id.
    timers_ = std::make_unique<platform::qt::WindowTimers>(this, [this](uintptr_t id) { OnTimer(id); });
    connect(allDay_, &QPushButton::clicked, this, [this] {
        // The widgets go into the form first; otherwise LoadControls would put back the form's
        // older values over what the user has just changed elsewhere in the dialog.
        StoreControls();
        form_->AllDay();
        LoadControls();
    });
    // Qt does not emit clicked for setChecked, nor activated for setCurrentIndex. That lets
    // LoadControls and FillPresets set boxes and lists without running these handlers, marking the
    // item modified or moving the camera. Switching to toggled or currentIndexChanged would break
    // this.
    for (QCheckBox* day : days_) connect(day, &QCheckBox::clicked, this, [this] { OnDay(); });
    // Unlike the signals of the boxes and lists, timeChanged also fires when the program sets a
    // time, so LoadControls blocks it while it fills the two fields.
    connect(start_, &QTimeEdit::timeChanged, this, [this] { UpdateEndLabel(); });
    connect(end_, &QTimeEdit::timeChanged, this, [this] { UpdateEndLabel(); });
    connect(continuous_, &QCheckBox::clicked, this, [this] { OnContinuous(); });
    connect(motion_, &QCheckBox::clicked, this, [this] { OnMotion(); });
    connect(sensor_, &QCheckBox::clicked, this, [this] { OnSensor(); });
    connect(tour_, &QCheckBox::clicked, this, [this] { OnTour(); });
    connect(resolution_, &QComboBox::activated, this, [this](int i) { OnResolution(i); });
    connect(rate_, &QComboBox::activated, this, [this](int i) { OnRateChosen(i); });
    connect(rate_->lineEdit(), &QLineEdit::textEdited, this, [this] { OnRateTyped(); });
    connect(night_, &QComboBox::activated, this, [this](int i) { OnNight(i); });
    connect(preset_, &QComboBox::activated, this, [this](int i) { OnPreset(i); });
    connect(compensation_, &QComboBox::activated, this, [this] { OnCompensation(); });
    connect(exposureOption_, &QCheckBox::clicked, this, [this] { OnExposureOption(); });
    connect(audio_, &QCheckBox::clicked, this, [this] { OnAudio(); });
    // These boxes have no rule of their own in the form: their state is stored, the item counts as
    // modified, and the buttons that depend on them are enabled anew.
    for (QCheckBox* box : {focusOption_, wbOption_, shadeOption_, outputs_})
        connect(box, &QCheckBox::clicked, this, [this] {
            StoreControls();
            form_->MarkModified();
            EnableEditorControls();
        });
    connect(quality_, &QComboBox::activated, this, [this] { form_->MarkModified(); });
    connect(motionSettings_, &QPushButton::clicked, this, [this] { OnMotionSettings(); });
    connect(outputsSetup_, &QPushButton::clicked, this, [this] { OnOutputsSetup(); });
    connect(setup_button_, &QPushButton::clicked, this, [this] { OnSetupButton(); });
    connect(startControl_, &QPushButton::clicked, this, [this] { OnStartControl(); });
    connect(control_, &QPushButton::clicked, this, [this] { OnControlButton(); });
    connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
}

// After a normal close done() has already ended the session and this second call finds live_ null.
// It matters when the dialog is destroyed without done(): the session's picture callback uses
// picture_ and previewFrames_, so it must end before those members go.
CCFG_PS_RS_ScheduleItemDlg::~CCFG_PS_RS_ScheduleItemDlg() { EndSession(); }

// Null without a camera or when the camera has no server; the callers test for it.
CameraServer* CCFG_PS_RS_ScheduleItemDlg::Server() const {
    return setup_.camera != nullptr ? setup_.camera->GetCameraServer() : nullptr;
}

// Type 0 stands for "no server" and belongs to none of the families, so the Sony, Axis and
// new-family rules all stay out of play.
int32_t CCFG_PS_RS_ScheduleItemDlg::CameraType() const {
    const CameraServer* server = Server();
    return server != nullptr ? server->GetType() : 0;
}

int32_t CCFG_PS_RS_ScheduleItemDlg::CameraNumber() const {
    return setup_.camera != nullptr ? setup_.camera->GetCameraId() : 1;
}

bool CCFG_PS_RS_ScheduleItemDlg::WhiteBalanceRoundsRunning() const { return wbRounds_.has_value(); }

// The counter is raised in the session's picture callback and read from here, hence the atomic
// load.
int64_t CCFG_PS_RS_ScheduleItemDlg::PreviewFrames() const { return previewFrames_.load(); }

void CCFG_PS_RS_ScheduleItemDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once: OnAudio hides it by changing a window flag and calls
    // show() again. Without this guard the form would be rebuilt from the item, losing the user's
    // edits, and a second session would start.
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
}

// The order counts. The form comes first because the lists ask it for the resolution kinds; the
// lists are filled before LoadControls selects entries in them; the enabling reads the check boxes
// just loaded; and the connection starts with the form's current frame rate. Without an item form_
// stays null, a case which accept, reject and customEvent each handle.
void CCFG_PS_RS_ScheduleItemDlg::OnInitDialog() {
    if (setup_.item == nullptr) return;
    form_ = std::make_unique<ScheduleItemForm>(setup_);
    log_detail("CCFG_PS_RS_ScheduleItemDlg::OnInitDialog() Creating Dialog\n");
    std::u16string name;
    if (setup_.camera != nullptr) name = setup_.camera->GetName();
    setWindowTitle(ItemDialogText(form_->Title(name)));
    FillLists();
    // The stored compensation; chosen is 0 while the Exposure option rules the camera.
    storedLevel_ = setup_.item->GetRecordSettings().GetPosition().GetBacklightLevel();
    chosenLevel_ = form_->exposureOption ? 0 : storedLevel_;
    SetUpBacklightControl();
    LoadControls();
    // Remembered as the state to return to when OnResolution meets a refusal.
    previousResolution_ = form_->resolutionSelection;
    EnableEditorControls();
    // A group has no single camera to try settings on, so it gets no session, and connected_ does
    // not become true for it.
    if (!form_->IsGroup()) ConnectCamera();
    // The dialog's own camera control panel (the main view's goes with the main view).
    if (CameraServer* server = Server()) {
        panel_ = std::make_unique<MN_CameraControlWindow>(30, 10, 20, this, manager_);
        panel_->SetCamera(server->GetHost(), server->GetPort(), CameraNumber(),
                          QString::fromStdU16String(setup_.camera->GetName()), setup_.camera);
        panel_->SetOwner(platform::qt::window_handle(this));
        panel_->SetNightModeSupported(server->SupportsNightMode());
        panel_->SetUiLanguage(language_);
    }
}

// Clearing the lists drops their selections. A caller whose lists already hold user choices must
// run StoreControls before and LoadControls after, as OnConnection does. The preset selection is
// not part of LoadControls; FillPresets chooses it.
void CCFG_PS_RS_ScheduleItemDlg::FillLists() {
    rate_->clear();
    for (size_t i = 0; i < kCFG_FrameRateSteps.size(); ++i) rate_->addItem(ItemDialogText(CFG_FrameRateText(i)));
    resolution_->clear();
    // Entries follow the order of ResolutionKinds, since the list index is used directly as the
    // form's resolutionSelection.
    for (int32_t kind : form_->ResolutionKinds()) {
        const uint32_t id = kind == kStreamJpegLow      ? 288
                            : kind == kStreamJpegMedium ? 287
                            : kind == kStreamJpegHigh   ? 286
                            : kind == kStreamMpeg4      ? 507
                                                        : IDS_SI_RESOLUTION_NOT_SPECIFIED;
        resolution_->addItem(ItemDialogText(CFG_String(id)));
    }
    quality_->clear();
    quality_->addItem(ItemDialogText(CFG_String(IDS_SI_QUALITY_NOT_SPECIFIED)));
    for (int32_t value : kSI_QualityValues) quality_->addItem(QString::number(value));
    preset_->clear();
    // The item data carries the preset: 0 for "not specified", otherwise the preset's index plus
    // one. Code that moves the camera therefore passes data - 1.
    preset_->addItem(ItemDialogText(CFG_String(IDS_SI_PRESET_NOT_SPECIFIED)), 0);
    night_->clear();
    // The order must match SI_NightValueOfPosition: positions 0, 1 and 2 stand for the values -1,
    // 0 and 1.
    for (uint32_t id : {IDS_SI_NIGHT_NOT_SPECIFIED, IDS_SI_NIGHT_DISABLED, IDS_SI_NIGHT_ENABLED})
        night_->addItem(ItemDialogText(CFG_String(id)));
    // The fourth entry, position 3, exists only after a connection to a KX-R3 or KX-R6. Until then
    // a stored value 3 has no entry to select; LoadControls and StoreControls take care of that
    // case.
    if (connected_ && SI_IsNewFamily(CameraType())) night_->addItem(ItemDialogText(CFG_String(IDS_SI_NIGHT_AUTO)));
}

// Copies the form into the widgets, the reverse of StoreControls. Edits not yet stored are
// overwritten, so handlers call StoreControls first. The preset and the compensation are not
// covered here; they live in preset_, chosenLevel_ and storedLevel_.
void CCFG_PS_RS_ScheduleItemDlg::LoadControls() {
    ScheduleItemForm& f = *form_;
    // setTime would emit timeChanged and run UpdateEndLabel with one new and one old time. The
    // label is brought up to date once at the end instead.
    const QSignalBlocker b1(start_), b2(end_);
    start_->setTime(ItemTimeOfMinutes(f.startMinutes));
    end_->setTime(ItemTimeOfMinutes(f.endMinutes));
    for (size_t i = 0; i < days_.size(); ++i) days_[i]->setChecked(f.days[i] != 0);
    continuous_->setChecked(f.continuous != 0);
    motion_->setChecked(f.motion != 0);
    sensor_->setChecked(f.sensor != 0);
    audio_->setChecked(f.audio != 0);
    tour_->setChecked(f.tour != 0);
    outputs_->setChecked(f.outputsSwitch != 0);
    focusOption_->setChecked(f.focusOption != 0);
    exposureOption_->setChecked(f.exposureOption != 0);
    wbOption_->setChecked(f.wbOption != 0);
    shadeOption_->setChecked(f.shadeOption != 0);
    // Up to 15 significant digits without trailing zeros: 7.5 is shown as "7.5" and 30 as "30".
    // Setting the text this way does not emit textEdited, so OnRateTyped does not run.
    rate_->setEditText(QString::number(f.rateValue, 'g', 15));
    resolution_->setCurrentIndex(f.resolutionSelection);
    quality_->setCurrentIndex(f.qualitySelection);
    // A value whose entry is absent leaves the list without a selection. Example: value 3 gives
    // position 3, and with three entries 3 < 3 fails, so the index becomes -1.
    night_->setCurrentIndex(SI_NightPositionOfValue(f.nightValue) < night_->count() ? SI_NightPositionOfValue(f.nightValue)
                                                                                      : -1);
    UpdateEndLabel();
}

// Copies the widgets into the form but leaves rateValue alone: the rate text may not be a number,
// and is taken over by OnRateTyped, or by accept after a successful conversion.
void CCFG_PS_RS_ScheduleItemDlg::StoreControls() {
    ScheduleItemForm& f = *form_;
    f.startMinutes = ItemMinutesOf(start_->time());
    f.endMinutes = ItemMinutesOf(end_->time());
    for (size_t i = 0; i < days_.size(); ++i) f.days[i] = days_[i]->isChecked() ? 1 : 0;
    f.continuous = continuous_->isChecked();
    f.motion = motion_->isChecked();
    f.sensor = sensor_->isChecked();
    f.audio = audio_->isChecked();
    f.tour = tour_->isChecked();
    f.outputsSwitch = outputs_->isChecked();
    f.focusOption = focusOption_->isChecked();
    f.exposureOption = exposureOption_->isChecked();
    f.wbOption = wbOption_->isChecked();
    f.shadeOption = shadeOption_->isChecked();
    f.resolutionSelection = resolution_->currentIndex();
    f.qualitySelection = quality_->currentIndex();
    // No selection means that the list cannot show the stored value, as with 3 before the
    // connection. The form's value is then kept rather than overwritten with -1.
    if (night_->currentIndex() >= 0) f.nightValue = SI_NightValueOfPosition(night_->currentIndex());
}

void CCFG_PS_RS_ScheduleItemDlg::UpdateEndLabel() {
    endLabel_->setText(ItemDialogText(CFG_String(SI_EndLabel(ItemMinutesOf(start_->time()), ItemMinutesOf(end_->time())))));
    // When LoadControls calls this at opening or after a connection, no signal is being delivered
    // and sender() is null, so merely filling the fields does not mark the item as modified. form_
    // is still null before the first show.
    if (form_ && sender() != nullptr) form_->MarkModified();
}

// Decides what follows from the form, the check boxes and the type. With a connection it leaves
// the live controls as EnableCameraControls set them, apart from the type masks at the end. Where
// both run, this one comes first so that the session state has the last word.
void CCFG_PS_RS_ScheduleItemDlg::EnableEditorControls() {
    const ScheduleItemForm& f = *form_;
    const bool single = !f.IsGroup();
    for (QCheckBox* day : days_) day->setEnabled(f.DaysEnabled());
    rate_->setEnabled(f.RateListEnabled());
    tourSettings_->setEnabled(single && tour_->isChecked());
    motion_->setEnabled(f.MotionEnabled());
    motionSettings_->setEnabled(single && motion_->isChecked() && !tour_->isChecked());
    sensor_->setEnabled(single);
    sensorSettings_->setEnabled(single && sensor_->isChecked());
    outputsSetup_->setEnabled(single && outputs_->isChecked());
    optionLabel_->setEnabled(setup_.serverVersion >= kVersionControls);
    // The single-camera controls are switched off and the function ends here, before the rules
    // that depend on a connection or a camera type.
    if (!single) {
        for (QWidget* w : std::initializer_list<QWidget*>{continuous_, motion_, sensor_, night_, compensation_, preset_,
                                                          quality_, startControl_, setup_button_})
            w->setEnabled(false);
        return;
    }
    // Without a camera the compensation and the night mode can still be edited as stored values.
    // The audio box and the four options wait for the connection.
    if (!connected_) {
        compensation_->setEnabled(!tour_->isChecked() && !exposureOption_->isChecked());
        night_->setEnabled(Server() != nullptr && Server()->SupportsNightMode());
        for (QCheckBox* box : {audio_, focusOption_, wbOption_, exposureOption_, shadeOption_}) box->setEnabled(false);
    }
    const int32_t type = CameraType();
    // The masks come last because they must override what the lines above enabled, for instance
    // the night list of an unconnected camera.
    if (SI_IsSonyType(type)) {
        for (QWidget* w : std::initializer_list<QWidget*>{compensation_, night_, resolution_, outputs_}) w->setEnabled(false);
        if (type != NVR_CAMSVR_TYPE_SNC_P5) preset_->setEnabled(false);
    }
    if (SI_IsAxisType(type))
        for (QWidget* w : std::initializer_list<QWidget*>{compensation_, night_, resolution_, outputs_, preset_})
            w->setEnabled(false);
}

// ---- editor handlers

void CCFG_PS_RS_ScheduleItemDlg::OnDay() {
    StoreControls();
    form_->MarkModified();
}

// The form may change other fields in answer to the click, so the widgets are reloaded from it
// afterwards. The list selection is cleared before that: done later, it would wipe the rate text
// that LoadControls has just written.
void CCFG_PS_RS_ScheduleItemDlg::OnContinuous() {
    StoreControls();
    const SI_Message message = form_->OnContinuous(continuous_->isChecked());
    if (message) CFG_MessageBox(CFG_String(message.id), platform::ui::MB_OK);
    if (!continuous_->isChecked()) rate_->setCurrentIndex(-1);
    LoadControls();
    EnableEditorControls();
}

void CCFG_PS_RS_ScheduleItemDlg::OnMotion() {
    StoreControls();
    const SI_Message message = form_->OnMotion(motion_->isChecked());
    if (message) CFG_MessageBox(CFG_String(message.id), platform::ui::MB_OK);
    EnableEditorControls();
}

void CCFG_PS_RS_ScheduleItemDlg::OnSensor() {
    StoreControls();
    form_->OnSensor(sensor_->isChecked());
    EnableEditorControls();
}

// A tour and a fixed position exclude each other here: checking the tour resets the preset to "not
// specified" and the compensation to 0. The selection is changed by program, so OnPreset does not
// run and the camera is not moved. EnableCameraControls reads the tour box and must run again when
// connected.
void CCFG_PS_RS_ScheduleItemDlg::OnTour() {
    StoreControls();
    form_->OnTour(tour_->isChecked());
    if (tour_->isChecked()) {
        preset_->setCurrentIndex(0);
        chosenLevel_ = 0;
        compensation_->SetBacklight(0);
    }
    LoadControls();
    EnableEditorControls();
    if (connected_) EnableCameraControls(true, held_);
}

void CCFG_PS_RS_ScheduleItemDlg::OnResolution(int index) {
    StoreControls();
    // StoreControls has just written the new index into the form. Putting the old one back lets
    // the form judge the change from the previous resolution to the new one.
    form_->resolutionSelection = previousResolution_;
    const SI_Message message = form_->OnResolution(index, connected_ ? mpeg4Offer_ : std::nullopt);
    if (message) CFG_MessageBox(CFG_String(message.id), platform::ui::MB_OK);
    else previousResolution_ = index;
    // After a refusal this returns the list to the selection the form holds, and
    // previousResolution_ still names the last accepted one.
    LoadControls();
    EnableEditorControls();
}

void CCFG_PS_RS_ScheduleItemDlg::OnRateChosen(int index) {
    // The index is cast to an unsigned type below, so a negative one must be turned away first.
    if (index < 0) return;
    form_->OnRateStep(size_t(index));
    // Restarting the timer collects quick choices: picking three steps within a second sends one
    // frame-rate change, one second after the last pick, with the form's rate at that moment.
    timers_->Kill(kSI_FrameRateTimer);
    timers_->Set(kSI_FrameRateTimer, 1000);
}

void CCFG_PS_RS_ScheduleItemDlg::OnRateTyped() {
    bool ok = false;
    const double rate = rate_->currentText().toDouble(&ok);
    // Half-typed text that is no number is ignored without a message; accept checks the final text
    // again.
    if (!ok) return;
    // A typed rate that the form accepts goes to the camera at once, without the one-second timer
    // of the list.
    if (form_->OnRateTyped(rate) && live_ != nullptr) live_->ChangeFrameRate(float(rate));
}

void CCFG_PS_RS_ScheduleItemDlg::OnNight(int index) {
    form_->MarkModified();
    form_->nightValue = SI_NightValueOfPosition(index);
    if (live_ != nullptr && connected_)
        if (KXC_CameraObject* session = live_->GetSession()) session->SetNightMode(CameraNumber(), form_->nightValue);
    if (form_->nightValue == 3) CFG_MessageBox(CFG_String(IDS_SI_NIGHT_AUTO_WARNING), platform::ui::MB_ICONWARNING);
}

// With no level chosen, the preset's own backlight becomes the remembered level. A preset knows
// just on or off, which is kept as 6 or 4. The selection data is the index plus one, so data 3
// reads preset 2.
void CCFG_PS_RS_ScheduleItemDlg::OnPreset(int index) {
    form_->MarkModified();
    const int32_t data = preset_->itemData(index).toInt();
    if (data > 0 && live_ != nullptr && chosenLevel_ == 0) {
        int32_t pan = 0, tilt = 0, zoom = 0;
        uint8_t backlight = 0;
        if (live_->GetPreset(data - 1, pan, tilt, zoom, backlight)) storedLevel_ = backlight ? 6 : 4;
    }
    MoveToSelectedPreset(data);
    // For "not specified" MoveToSelectedPreset returns before sending anything, so the chosen
    // level is sent here and remembered.
    if (chosenLevel_ != 0 && live_ != nullptr) {
        static_cast<void>(live_->SetBacklightLevel(CameraNumber(), chosenLevel_));
        storedLevel_ = chosenLevel_;
    }
}

// A value below 1 means "not specified". chosenLevel_ is cleared before the camera moves to the
// preset again, because MoveToSelectedPreset lets the preset's own backlight through only while no
// level is chosen.
void CCFG_PS_RS_ScheduleItemDlg::OnCompensation() {
    form_->MarkModified();
    const int32_t v = compensation_->GetBacklight();
    if (v < 1) {
        chosenLevel_ = 0;
        const int32_t data = preset_->currentData().toInt();
        if (data > 0) MoveToSelectedPreset(data);
        return;
    }
    chosenLevel_ = v;
    // Goes to the camera only while the control right is held; the level is remembered for the
    // item either way.
    if (live_ != nullptr && held_) static_cast<void>(live_->SetBacklightLevel(CameraNumber(), v));
    storedLevel_ = v;
}

// The Exposure option and the compensation exclude each other, so a click in either direction
// clears the chosen level. The compensation list comes back only with the option off, the control
// right held and no tour.
void CCFG_PS_RS_ScheduleItemDlg::OnExposureOption() {
    StoreControls();
    form_->MarkModified();
    chosenLevel_ = 0;
    compensation_->SetBacklight(0);
    compensation_->setEnabled(!exposureOption_->isChecked() && held_ && !tour_->isChecked());
}

void CCFG_PS_RS_ScheduleItemDlg::OnMotionSettings() {
    ScheduleItem* item = form_->SingleItem();
    if (item == nullptr) return;
    timers_->Kill(kSI_FrameRateTimer);
    StoreControls();
    // The inner dialog works on a copy, which reaches the item only with its OK.
    MotionDetectionSettings settings(item->GetMotionSettings());
    CCFG_PS_RS_MotionDetectionSettingsDlg dialog(this, manager_, language_);
    dialog.SetSettings(&settings);
    dialog.SetCamera(setup_.camera);
    dialog.SetContinuous(form_->continuous != 0);
    dialog.SetServerVersion(setup_.serverVersion);
    if (form_->Mpeg4Selected()) dialog.SetForced(true, form_->mpeg4Rate);
    if (dialog.exec() == QDialog::Accepted) {
        item->SetMotionSettings(settings);
        if (dialog.IsModified()) form_->MarkModified();
    }
    // The pending frame-rate timer was killed above, so a rate picked just before opening would
    // not reach the camera without this. It is sent after OK and Cancel alike.
    if (live_ != nullptr) live_->ChangeFrameRate(float(form_->currentRate));
}

void CCFG_PS_RS_ScheduleItemDlg::OnOutputsSetup() {
    timers_->Kill(kSI_FrameRateTimer);
    CCFG_PS_RS_ExternalOutputSetDlg dialog(this);
    const int32_t count = Server() != nullptr ? Server()->GetOutputCount() : 0;
    std::array<std::u16string, 3> names;
    if (live_ != nullptr && connected_)
        if (KXC_CameraObject* session = live_->GetSession()) {
            std::vector<std::u16string> n1, n2;
            session->GetOutputNames(n1);
            session->GetOutputNames2(n2);
            // Brings both name lists to exactly three entries, padding with empty names, so that
            // the loop can index them whatever the camera returned.
            n1.resize(3), n2.resize(3);
            for (size_t j = 0; j < 3; ++j) names[j] = KXC_PickName(n1[j], n2[j], language_);
        }
    // A row exists when its index is below the server's output count: with two outputs, rows 0 and
    // 1 appear and row 2 does not. Names are filled in only with a live connection.
    for (int32_t j = 0; j < kExternalOutputCount; ++j)
        dialog.outputs[size_t(j)] = {j < count, CFG_OutputRowState(form_->outputStates[size_t(j)]), names[size_t(j)]};
    if (dialog.exec() != QDialog::Accepted) return;
    for (int32_t j = 0; j < kExternalOutputCount; ++j) {
        const int32_t state = dialog.outputs[size_t(j)].state == kOutputStateOn ? 4 : 0;
        // States are compared as the rows show them. An untouched row keeps its stored number,
        // even one that is neither 4 nor 0, and does not mark the item as modified.
        if (CFG_OutputRowState(form_->outputStates[size_t(j)]) == dialog.outputs[size_t(j)].state) continue;
        form_->outputStates[size_t(j)] = state;
        form_->MarkModified();
    }
}

void CCFG_PS_RS_ScheduleItemDlg::OnStartControl() {
    // The button is disabled once the request is under way. The answer arrives as a control
    // message, after which OnControl decides the button's state anew.
    if (live_ != nullptr && live_->RequestControl()) startControl_->setEnabled(false);
}

// Checking the box asks whether the camera sends sound at all. The answer only decides whether a
// notice appears; the box stays checked and the form keeps the choice.
void CCFG_PS_RS_ScheduleItemDlg::OnAudio() {
    StoreControls();
    form_->MarkModified();
    if (!audio_->isChecked()) return;
    KXC_CameraObject* session = live_ != nullptr ? live_->GetSession() : nullptr;
    const bool viaProxy = session != nullptr && session->IsViaProxy();
    bool sends = false;
    // Through a proxy the camera is not asked: `sends` stays false and the notice is shown.
    if (!viaProxy) {
        if (audioAnswerAt_ && clock_->monotonic_now() - *audioAnswerAt_ < kAudioAnswerKept) {
            sends = audioSends_;
        } else {
            // Created at the first question and kept for later ones. When it cannot be created,
            // the reason is logged and the camera counts as sending no sound.
            if (audioControl_ == nullptr) {
                audioDispatcher_ = std::make_unique<platform::qt::QtDispatcher>(this);
                audioControl_ = std::make_unique<CSoundPortctrl1>();
                std::string why;
                audioControl_->AttachOrCreate(audioControlObject_, platform::registry::Root::machine(),
                                              *audioDispatcher_, &why);
                if (!audioControl_->IsValid()) log_warn("CCFG_PS_RS_ScheduleItemDlg: no audio control: %s\n", why.c_str());
            }
            if (audioControl_->IsValid() && Server() != nullptr) {
                const CameraServer& server = *Server();
                audioControl_->SetHost(SessionHost());
                audioControl_->SetPort(QString::fromStdU16String(server.GetPort()).toInt());
                audioControl_->SetUser(server.GetUser());
                audioControl_->SetPasswd(server.GetPassword());
                audioControl_->SetPriority(100);
                audioControl_->SetProxyHost(u"");
                audioControl_->SetProxyPort(3128);
                // The control waits for the camera (its events still run): nothing may close
                // the dialog meanwhile.
                for (QWidget* w : std::initializer_list<QWidget*>{audio_, ok_, cancel_}) w->setEnabled(false);
                // Removes the title bar's close button for the time of the question; Esc still
                // reaches reject(), which refuses while cancel_ is disabled.
                setWindowFlag(Qt::WindowCloseButtonHint, false);
                int32_t cameraSends = 0, cameraAccepts = 0;
                const bool answered = audioControl_->CamServ_GetSoundInOutSettings(cameraSends, cameraAccepts);
                for (QWidget* w : std::initializer_list<QWidget*>{audio_, ok_, cancel_}) w->setEnabled(true);
                setWindowFlag(Qt::WindowCloseButtonHint, true);
                // Changing a window flag hides a Qt window, so it has to be shown again. The focus
                // is set anew as well, since the box was disabled during the question.
                show();
                audio_->setFocus();
                // A question that was not answered counts as "no sound".
                sends = answered && cameraSends != 0;
            }
            audioSends_ = sends;
            // Taken after the answer, not before the question, so that a slow camera does not use
            // up the 500 ms.
            audioAnswerAt_ = clock_->monotonic_now();
        }
    }
    if (!sends || viaProxy) CFG_MessageBox(CFG_String(IDS_SI_NO_AUDIO), platform::ui::MB_OK);
}

void CCFG_PS_RS_ScheduleItemDlg::OnControlButton() {
    if (panel_ == nullptr) return;
    panel_->SetOwner(platform::qt::window_handle(this));
    panel_->Show(true);
}

// A level reported by the panel is at most remembered in storedLevel_, and does not replace one
// chosen in this dialog. With the Exposure option on, -1 from a KX-R3 or KX-R6 session is no
// level: a chosen level, if there is one, is sent again and nothing else changes.
void CCFG_PS_RS_ScheduleItemDlg::OnPanelBacklight(int32_t level) {
    if (exposureOption_->isChecked()) {
        form_->MarkModified();
        if (level == -1 && SI_IsNewFamily(CameraType()) && live_ != nullptr) {
            if (chosenLevel_ != 0) {
                static_cast<void>(live_->SetBacklightLevel(CameraNumber(), chosenLevel_));
                storedLevel_ = chosenLevel_;
            }
            return;
        }
    }
    if (level > 0 && chosenLevel_ == 0) storedLevel_ = level;
}

// The preset number is the zero-based index itself, unlike the data of the preset list, which is
// one higher. The preset's backlight is let through only when no level is chosen here.
void CCFG_PS_RS_ScheduleItemDlg::OnPanelPreset(int32_t preset) {
    if (live_ == nullptr) return;
    int32_t pan = 0, tilt = 0, zoom = 0;
    uint8_t backlight = 0;
    if (live_->GetPreset(preset, pan, tilt, zoom, backlight) && chosenLevel_ == 0) storedLevel_ = backlight ? 6 : 4;
    live_->GoToPreset(preset, chosenLevel_ == 0);
}

// ---- the camera's web page

std::u16string CCFG_PS_RS_ScheduleItemDlg::SessionHost() const {
    // The live session's host name takes precedence over the configured one; without a session the
    // server's setting is used.
    if (live_ != nullptr)
        if (KXC_CameraObject* session = live_->GetSession()) return session->GetHostName();
    return Server() != nullptr ? Server()->GetHost() : std::u16string();
}

std::u16string CCFG_PS_RS_ScheduleItemDlg::SessionPort() const {
    return Server() != nullptr ? Server()->GetPort() : std::u16string();
}

void CCFG_PS_RS_ScheduleItemDlg::OnSetupButton() {
    // Pressing the button already counts as a modification, whether or not a page opens.
    if (form_) form_->MarkModified();
    const std::u16string url = SI_CameraSetupPageUrl(CameraType(), SessionHost(), SessionPort(), WebPageUiLanguage());
    // The address is empty for camera types that have no page, and then nothing is opened.
    if (!url.empty()) static_cast<void>(KXC_OpenWebPage(url));
}

// This and the next two open a fixed kind of page without looking at the camera type;
// OnSetupButton chooses by type.
void CCFG_PS_RS_ScheduleItemDlg::OpenCameraSetupPage() {
    static_cast<void>(KXC_OpenWebPage(CameraRootPageUrl(SessionHost(), SessionPort())));
}

void CCFG_PS_RS_ScheduleItemDlg::OpenSonySetupPage() {
    static_cast<void>(KXC_OpenWebPage(SonySetupPageUrl(SessionHost(), SessionPort(), WebPageUiLanguage())));
}

void CCFG_PS_RS_ScheduleItemDlg::OpenAxisSetupPage() {
    static_cast<void>(KXC_OpenWebPage(AxisWebPageUrl(SessionHost(), SessionPort())));
}

// ---- the live camera

void CCFG_PS_RS_ScheduleItemDlg::ConnectCamera() {
    CameraServer* server = Server();
    if (server == nullptr) return;
    const platform::ui::WindowHandle handle = platform::qt::window_handle(this);
    live_ = std::make_unique<SI_LiveSession>(
        [handle](int32_t message, int32_t wparam, int32_t lparam) {
            const int32_t m = message == kCFG_LiveRepaintMessage ? kItemRepaintMessage : message;
            static_cast<void>(platform::qt::post_message(handle, uint32_t(m), wparam, lparam));
        },
        [this](const uint8_t* jpeg, size_t size) {
            picture_.Decode(jpeg, size, 0, 0, nullptr, 0, true);
            previewFrames_.fetch_add(1);
        },
        [handle](int32_t state) {
            static_cast<void>(platform::qt::post_message(handle, uint32_t(kSI_ControlMessage), 0, state));
        },
        manager_);
    connecting_ = live_->Start(server->GetHost(), server->GetPort(), CameraNumber(), server->GetUser(),
                               server->GetPassword(), float(form_->currentRate));
    if (KXC_CameraObject* session = live_->GetSession()) session->SetStatusPolling(1);
}

void CCFG_PS_RS_ScheduleItemDlg::customEvent(QEvent* event) {
    platform::qt::PostedMessageEvent* posted = platform::qt::PostedMessageEvent::from(event);
    if (posted == nullptr) {
        QDialog::customEvent(event);
        return;
    }
    const auto& m = posted->message();
    // Without a form there is nothing the messages could act on, and the handlers below use it
    // unchecked.
    if (form_ == nullptr) return;
    switch (m.message) {
        case kSI_ConnectionMessage:
            OnConnection(int32_t(m.wparam), int32_t(m.lparam));
            break;
        case kSI_ControlMessage:
            OnControl(int32_t(m.lparam));
            break;
        case kSI_PanelChangedMessage:
            form_->MarkModified();
            break;
        case kSI_PanelBacklightMessage:
            OnPanelBacklight(int32_t(m.wparam));
            break;
        case kSI_PanelPresetMessage:
            OnPanelPreset(int32_t(m.wparam));
            break;
        case kItemRepaintMessage:
            previewPane_->update();
            // A disabled audio box is enabled with the arrival of a picture, not with the
            // connection itself, and just for these types at server version 200 or higher.
            if (!audio_->isEnabled() && ItemTypeIn(CameraType(), {4, 6, 11, 15}) && setup_.serverVersion >= kVersionShade)
                audio_->setEnabled(true);
            break;
        default:
            break;
    }
}

// Status 0 is a connection; other values are failures, with 3 for a connection that was lost and 2
// refined by the reason. On success the steps are: save the camera's settings, fill the controls,
// then ask for control.
void CCFG_PS_RS_ScheduleItemDlg::OnConnection(int32_t status, int32_t reason) {
    if (live_ == nullptr) return;
    if (closing_) {
        // Closing only notes a lost connection: nothing is put back over it.
        if (status != 0) connected_ = false;
        return;
    }
    // Must come before FillLists further down, which clears the lists and with them the user's
    // selections.
    StoreControls();
    KXC_CameraObject* session = live_->GetSession();
    CameraServer* server = Server();
    if (status != 0 || session == nullptr || server == nullptr) {
        if (session != nullptr) session->SetStatusPolling(0);
        connected_ = false;
        connecting_ = false;
        uint32_t id = IDS_CFG_CONNECT_FAILED;
        if (status == 2) id = reason == 2 ? IDS_CFG_CANNOT_CONNECT_SETTINGS : IDS_CFG_CANNOT_CONNECT;
        if (status == 3) {
            id = IDS_CFG_CONNECTION_LOST;
            held_ = false;
            settingsApplied_ = false;
            EnableCameraControls(true, false);
        }
        const std::u16string text = CFG_String(id);
        log_detail("%s", std::string(text.begin(), text.end()).c_str());
        log_detail("CCFG_PS_RS_ScheduleItemDlg::ConnectionCallback()\n");
        return;
    }
    connecting_ = false;
    connected_ = true;
    const int32_t camera = CameraNumber();
    const int32_t type = CameraType();
    if (server->SupportsNightMode()) {
        // The camera's own settings, put back when the dialog closes.
        nightSupportNoted_ = true;
        // Read before control is requested, because OnControl overwrites these values with the
        // item's. A value whose read call reports failure stays unset, and SI_RestoreSteps then
        // leaves out the write that depends on it.
        plan_.nightMode.Set(session->GetNightMode(camera));
        plan_.irLight.Set(session->GetIrLight(camera));
        int32_t mode = 0, iris = 0, shutter = 0, gain = 0;
        if (live_->GetExposure(camera, mode, iris, shutter, gain)) {
            plan_.exposureMode.Set(mode), plan_.iris.Set(iris), plan_.shutter.Set(shutter), plan_.gain.Set(gain);
        }
        int32_t wb = 0, red = 0, blue = 0;
        if (live_->GetWhiteBalance(camera, wb, red, blue)) plan_.wbMode.Set(wb), plan_.redGain.Set(red), plan_.blueGain.Set(blue);
        plan_.focusMode.Set(live_->GetFocusMode());
        plan_.focusValue.Set(session->GetFocusValue(camera));
        if (type == NVR_CAMSVR_TYPE_KX_R6) {
            int32_t on = 0, level = 0;
            // "Off" and the level share one number: off is saved as -1, an active shade as its
            // level.
            if (live_->GetSmartShade(camera, on, level)) plan_.shadeLevel.Set(on ? level : -1);
            int32_t metering = 0;
            // In the manual exposure mode (3) the metering is not read; SI_RestoreSteps applies
            // the same condition when it builds the writes.
            if (!(plan_.exposureMode.read && plan_.exposureMode.value == kExposureManual) &&
                live_->GetMeteringMode(camera, metering))
                plan_.metering.Set(metering);
        }
        session->SetStatusPolling(1);
    }
    // A new connection starts without the control right and with nothing applied, so that the next
    // grant makes OnControl send everything instead of returning early.
    held_ = false;
    settingsApplied_ = false;
    if (server->IsCameraNumbered()) live_->SelectCamera(camera);
    if (session->IsMpeg4Offered()) mpeg4Offer_ = SI_Mpeg4Offer{session->GetMpeg4Parameter(), session->GetMpeg4SizeClass()};
    // connected_ is already true here, so the night list can get its Auto entry. FillPresets then
    // replaces the preset list, and LoadControls brings back the selections saved at the top.
    FillLists();
    FillPresets();
    LoadControls();
    SetUpBacklightControl();
    EnableEditorControls();
    EnableCameraControls(true, false);
    const int32_t version = setup_.serverVersion;
    const bool sonyOrAxis = SI_IsSonyType(type) || SI_IsAxisType(type);
    // Needed in addition to EnableCameraControls, which can switch this box off but does not
    // switch it on.
    outputs_->setEnabled(!sonyOrAxis);
    control_->setEnabled(!sonyOrAxis && version >= kVersionControls);
    tour_->setEnabled(version >= kVersionControls && ItemTypeIn(type, {4, 11, 15}));
    live_->Resume();
    // The grant comes later as a control message; until then the controls stay as set for a right
    // that is not held.
    if (live_->RequestControl()) startControl_->setEnabled(false);
}

// If the names cannot be read, the list keeps the single "not specified" entry from FillLists.
// Otherwise the item's stored preset number is translated into an index of the camera's list and
// selected without moving the camera; the move waits for the control right in OnControl.
void CCFG_PS_RS_ScheduleItemDlg::FillPresets() {
    std::vector<std::u16string> names;
    if (live_ == nullptr || !live_->GetPresetNames(names, language_)) return;
    preset_->clear();
    preset_->addItem(ItemDialogText(CFG_String(IDS_SI_PRESET_NOT_SPECIFIED)), 0);
    for (size_t i = 0; i < names.size(); ++i) preset_->addItem(ItemDialogText(names[i]), int(i + 1));
    const RecordSettings& settings = setup_.item->GetRecordSettings();
    int32_t data = 0;
    if (settings.GetPositionMode() == CustomRecordSettings::kPtzPosition) {
        form_->MarkModified();  // a PTZ position this dialog cannot show
    } else if (settings.GetPositionMode() == CustomRecordSettings::kPresetPosition) {
        if (KXC_CameraObject* session = live_->GetSession()) {
            const int32_t index = Server() != nullptr && Server()->IsCameraNumbered()
                                      ? session->GetPresetIndex(CameraNumber(), settings.GetPresetNumber())
                                      : session->GetPresetIndexAt(settings.GetPresetNumber());
            // Index 2 becomes data 3. A preset that the camera no longer knows gives data 0, which
            // is "not specified".
            data = index >= 0 ? index + 1 : 0;
        }
    }
    const int position = preset_->findData(data);
    preset_->setCurrentIndex(position >= 0 ? position : 0);
}

// Gathers the state from the session and the boxes and hands the decision to the free function of
// the same name; the `::` is needed because this member hides it. The arguments may differ from
// connected_ and held_, so callers state explicitly which situation to show.
void CCFG_PS_RS_ScheduleItemDlg::EnableCameraControls(bool connected, bool held) {
    if (form_->IsGroup()) return;
    SI_CameraState state;
    state.type = CameraType();
    state.version = setup_.serverVersion;
    state.nightMode = Server() != nullptr && Server()->SupportsNightMode();
    state.connected = connected;
    state.held = held;
    state.tour = tour_->isChecked();
    state.exposureOption = exposureOption_->isChecked();
    const SI_CameraControlEnables e = ::EnableCameraControls(state);
    startControl_->setEnabled(e.startControl);
    startControl_->setVisible(e.startControl);
    preset_->setEnabled(e.preset);
    compensation_->setEnabled(e.compensation);
    night_->setEnabled(e.night);
    resolution_->setEnabled(e.resolution);
    // The flag says what the type allows, not that there is a camera, so it is used for switching
    // off alone.
    if (!e.outputs) outputs_->setEnabled(false);
    exposureOption_->setEnabled(e.exposure);
    wbOption_->setEnabled(e.wb);
    focusOption_->setEnabled(e.focus);
    shadeOption_->setEnabled(e.shade);
}

// State 1 means that the right is held, 4 is ignored, and the rest count as not held. Losing the
// right also clears settingsApplied_, so a later grant applies the item's settings again.
void CCFG_PS_RS_ScheduleItemDlg::OnControl(int32_t state) {
    if (closing_ || live_ == nullptr) return;
    if (state == 4) return;
    if (state != 1) {
        held_ = false;
        settingsApplied_ = false;
        EnableCameraControls(connected_, false);
        return;
    }
    // The right told again while it is held and the settings are on the camera: nothing to
    // apply again (the white balance's rounds would start over).
    if (held_ && settingsApplied_) return;
    held_ = true;
    EnableCameraControls(true, true);
    // The preset comes first because it may bring its own backlight; the compensation, night mode
    // and options sent afterwards then have the last word.
    MoveToSelectedPreset(preset_->currentData().toInt());
    const int32_t type = CameraType();
    if (!SI_IsSonyType(type) && !SI_IsAxisType(type)) {
        SetUpBacklightControl();
        ApplyNightMode();
    }
    const int32_t stored = storedLevel_;
    // ApplyCameraSettings sends storedLevel_ as the backlight when the Exposure option is on in a
    // non-manual mode. Setting it to 0 for the call makes that write a 0, and restoring it
    // afterwards keeps the level that belongs to the item.
    storedLevel_ = 0;
    ApplyCameraSettings();
    storedLevel_ = stored;
    const int32_t camera = CameraNumber();
    // Runs only when no white-balance rounds are pending. During the rounds the camera may still
    // report its old mode, which would overwrite the item's value in the form.
    if (SI_IsNewFamily(type) && !wbRounds_) {
        int32_t mode = 0, red = 0, blue = 0;
        if (live_->GetWhiteBalance(camera, mode, red, blue)) {
            if (mode == kWhiteBalanceModeReplaced) {
                // The mode is written and then read again, so that the form and the panel get the
                // mode and gains the camera now reports.
                static_cast<void>(live_->SetWhiteBalanceMode(camera, kWhiteBalanceManual));
                ++wbWrites_;
                static_cast<void>(live_->GetWhiteBalance(camera, mode, red, blue));
            }
            // The form keeps item codes while the camera speaks in modes: mode 9 is stored as code
            // 12.
            form_->controls.Set(kWhiteBalance, SI_WhiteBalanceCodeOfMode(mode));
            form_->controls.Set(kRedGain, red);
            form_->controls.Set(kBlueGain, blue);
            if (panel_ != nullptr) {
                static_cast<void>(panel_->WBView());
                panel_->SetWhiteBalanceControls(mode, red, blue);
            }
        }
    }
    // With the Exposure option off, the form and the panel take the camera's present exposure;
    // with it on, the item's own values were just applied and must stay.
    if (ItemTypeIn(type, {4, 5, 6, 11, 15}) && !exposureOption_->isChecked()) {
        int32_t mode = 0, iris = 0, shutter = 0, gain = 0;
        if (live_->GetExposure(camera, mode, iris, shutter, gain)) {
            form_->controls.Set(kExposureMode, mode);
            form_->controls.Set(kIris, iris);
            form_->controls.Set(kShutterSpeed, shutter);
            form_->controls.Set(kGain, gain);
            if (panel_ != nullptr) {
                static_cast<void>(panel_->ExposeView());
                panel_->SetExposureControls(mode, iris, shutter, gain);
            }
        }
    }
    // The pan/tilt and zoom speeds again, from the classes the camera is in now.
    const int32_t panTiltClass = live_->GetPanTiltSpeedLevel();
    if (panTiltClass >= 0) live_->SetPanTiltSpeedMode(panTiltClass);
    const int32_t zoomMinimum = live_->IsZoomSpeedMinimum();
    if (zoomMinimum >= 0) live_->SetZoomSpeedMode(zoomMinimum);
    // Stays set when the right or the connection is lost, unlike settingsApplied_.
    // SetUpBacklightControl uses it to send the level under the Exposure option only before the
    // first apply.
    firstApplyDone_ = true;
    settingsApplied_ = true;
}

// Sets up the list and, with a connection, brings the camera and storedLevel_ into agreement.
// Without one it ends after the list.
void CCFG_PS_RS_ScheduleItemDlg::SetUpBacklightControl() {
    compensation_->SetUnspecifiedIsZero(false);
    if (const CameraServer* server = Server()) compensation_->SetLevelCount(server->GetBacklightLevelCount());
    compensation_->SetBacklight(chosenLevel_);
    KXC_CameraObject* session = live_ != nullptr && connected_ ? live_->GetSession() : nullptr;
    if (session == nullptr) return;
    const int32_t camera = CameraNumber();
    // Two cases: with the Exposure option on, the remembered level is sent until the first apply
    // has been done; with it off, a level is sent only if one is chosen. Otherwise the camera's
    // level is read.
    const bool send = exposureOption_->isChecked() ? !firstApplyDone_ : chosenLevel_ != 0;
    if (!send) {
        // The camera's own level is what the item keeps.
        storedLevel_ = session->GetBacklightLevel(camera);
        return;
    }
    if (!exposureOption_->isChecked()) storedLevel_ = chosenLevel_;
    static_cast<void>(session->SetBacklightLevel(camera, storedLevel_));
}

// Takes list data, so 0 ("not specified") does nothing and 3 goes to preset 2.
void CCFG_PS_RS_ScheduleItemDlg::MoveToSelectedPreset(int32_t data) {
    if (live_ == nullptr || data <= 0) return;
    // The preset's own backlight is used when no level is chosen, except while the Exposure option
    // is on and the settings have not been applied yet.
    const bool usePresetBacklight = chosenLevel_ == 0 && !(exposureOption_->isChecked() && !settingsApplied_);
    live_->GoToPreset(data - 1, usePresetBacklight);
    int32_t pan = 0, tilt = 0, zoom = 0;
    uint8_t backlight = 0;
    const bool read = live_->GetPreset(data - 1, pan, tilt, zoom, backlight);
    if (chosenLevel_ != 0) {
        // Sent after the move, so that the chosen level is the last one the camera receives.
        static_cast<void>(live_->SetBacklightLevel(CameraNumber(), chosenLevel_));
        storedLevel_ = chosenLevel_;
    } else if (usePresetBacklight && read) {
        storedLevel_ = backlight ? 6 : 4;
    }
    compensation_->SetBacklight(chosenLevel_);
}

void CCFG_PS_RS_ScheduleItemDlg::ApplyNightMode() {
    // The value -1 is "not specified": the camera keeps the mode it has.
    if (form_->nightValue == -1 || live_ == nullptr) return;
    if (KXC_CameraObject* session = live_->GetSession()) session->SetNightMode(CameraNumber(), form_->nightValue);
}

// Loads only the parts whose option is checked. The other parts are left to the camera's values,
// which OnControl puts in for white balance and exposure. panelLoaded_ is set even with all
// options off, which allows ReadPanelValues to read the panel back later.
void CCFG_PS_RS_ScheduleItemDlg::LoadPanelFromItem() {
    if (panel_ == nullptr) return;
    const CameraControlValues& v = form_->controls;
    if (exposureOption_->isChecked()) {
        panel_->ExposeView()->SetMeteringMode(v.Get(kPhotometry));
        panel_->SetExposureControls(v.Get(kExposureMode), v.Get(kIris), v.Get(kShutterSpeed), v.Get(kGain));
    }
    if (wbOption_->isChecked()) {
        static_cast<void>(panel_->WBView());
        panel_->SetWhiteBalanceControls(SI_WhiteBalanceCameraMode(v.Get(kWhiteBalance)), v.Get(kRedGain),
                                        v.Get(kBlueGain));
    }
    if (focusOption_->isChecked()) panel_->FSView()->SetFocusMode(v.Get(kFocusMode));
    if (shadeOption_->isChecked()) {
        const int32_t level = v.Get(kShadeValue);
        // A negative level is "off" and is passed as (false, 0); level 2 is passed as (true, 2).
        panel_->ShadeView()->SetSmartShade(level >= 0, std::max(level, 0));
    }
    panelLoaded_ = true;
}

// Fills form_->controls from the panel, so it has to run before WriteBack. Exposure and white
// balance are skipped while their mode lists are empty, leaving the item's values in place.
void CCFG_PS_RS_ScheduleItemDlg::ReadPanelValues() {
    // Only a panel that showed the item's or the camera's values: an unloaded one holds its
    // defaults, which would overwrite the item's settings.
    if (panel_ == nullptr || !panelLoaded_) return;
    CameraControlValues& v = form_->controls;
    CMN_CCW_ExposeView* exposure = panel_->ExposeView();
    if (exposure->ModeList()->count() > 0) {
        v.Set(kPhotometry, exposure->GetMeteringMode());
        v.Set(kExposureMode, exposure->GetExposureMode());
        v.Set(kIris, exposure->GetIris());
        v.Set(kShutterSpeed, exposure->GetShutterSpeed());
        v.Set(kGain, exposure->GetGain());
    }
    CMN_CCW_WBView* wb = panel_->WBView();
    if (wb->ModeList()->count() > 0) {
        v.Set(kWhiteBalance, SI_WhiteBalanceCodeOfMode(wb->Mode()));
        v.Set(kRedGain, wb->Red());
        v.Set(kBlueGain, wb->Blue());
    }
    v.Set(kFocusMode, panel_->FSView()->GetFocusMode());
    // A negative focus value is not a position; the one in the form is kept.
    if (const int32_t focus = panel_->GetFocusValue(); focus >= 0) v.Set(kFocusModeValue, focus);
    v.Set(kShadeValue, panel_->ShadeView()->GetSmartShadeLevel());
}

// Loads the panel and then sends the parts whose option is checked. OnControl calls it with the
// control right just granted and with storedLevel_ temporarily 0.
void CCFG_PS_RS_ScheduleItemDlg::ApplyCameraSettings() {
    if (live_ == nullptr) return;
    LoadPanelFromItem();
    const int32_t camera = CameraNumber();
    const CameraControlValues& v = form_->controls;
    if (exposureOption_->isChecked()) {
        static_cast<void>(live_->SetExposure(camera, v.Get(kExposureMode), v.Get(kIris), v.Get(kShutterSpeed), v.Get(kGain)));
        // The manual exposure mode is sent alone; the backlight level and, on a KX-R6, the
        // photometry go along with the other modes.
        if (v.Get(kExposureMode) != kExposureManual) {
            static_cast<void>(live_->SetBacklightLevel(camera, storedLevel_));
            if (CameraType() == NVR_CAMSVR_TYPE_KX_R6)
                if (KXC_CameraObject* session = live_->GetSession()) session->SetPhotometry(camera, v.Get(kPhotometry));
        }
    }
    if (wbOption_->isChecked()) {
        // The camera may take its white balance only after some writes: rounds 100 ms apart,
        // on the timer, so that the dialog keeps painting.
        const int32_t mode = SI_WhiteBalanceCameraMode(v.Get(kWhiteBalance));
        static_cast<void>(live_->SetWhiteBalanceMode(camera, mode));
        ++wbWrites_;
        // Having a value here marks the rounds as running, which makes OnControl skip its own
        // white-balance reading. The count starts at 0 and the gains phase is not yet entered.
        wbRounds_ = WhiteBalanceRounds{mode, v.Get(kRedGain), v.Get(kBlueGain), 0, false};
        timers_->Set(kSI_WhiteBalanceTimer, kWhiteBalanceRoundMs);
    }
    if (focusOption_->isChecked()) live_->SetFocus(v.Get(kFocusMode), v.Get(kFocusModeValue));
    if (shadeOption_->isChecked()) static_cast<void>(live_->SetSmartShade(0, v.Get(kShadeValue)));
}

// One round: read the camera's state, stop if it took the value, otherwise write again and wait
// 100 ms. After the first write in ApplyCameraSettings, up to 31 more follow; the read after the
// last of them ends the phase.
void CCFG_PS_RS_ScheduleItemDlg::StepWhiteBalance() {
    timers_->Kill(kSI_WhiteBalanceTimer);
    if (!wbRounds_ || live_ == nullptr) {
        wbRounds_.reset();
        return;
    }
    WhiteBalanceRounds& r = *wbRounds_;
    const int32_t camera = CameraNumber();
    // Starting from -1 keeps the untouched mode from passing as the wanted one, as the table's
    // camera modes are not negative.
    int32_t mode = -1, red = -1, blue = -1;
    static_cast<void>(live_->GetWhiteBalance(camera, mode, red, blue));
    // The first phase compares the mode alone, the second the two gains; both gains have to match.
    const bool taken = r.gains ? (red == r.red && blue == r.blue) : mode == r.mode;
    if (taken || r.round >= kWhiteBalanceRounds) {
        // Left as the camera reports it when it did not take the value within the rounds.
        if (!r.gains && r.mode == kWhiteBalanceManual) {
            r.gains = true;
            r.round = 0;
            timers_->Set(kSI_WhiteBalanceTimer, 0);
            return;
        }
        wbRounds_.reset();
        return;
    }
    if (r.gains)
        static_cast<void>(live_->SetWhiteBalanceGains(camera, r.red, r.blue));
    else
        static_cast<void>(live_->SetWhiteBalanceMode(camera, r.mode));
    ++wbWrites_;
    ++r.round;
    timers_->Set(kSI_WhiteBalanceTimer, kWhiteBalanceRoundMs);
}

// Changes the position part of the item's record settings on a copy and writes that back. With no
// preset selection the stored position is left as it is.
void CCFG_PS_RS_ScheduleItemDlg::StoreCameraPosition() {
    if (live_ == nullptr || preset_->currentIndex() < 0) return;
    KXC_CameraObject* session = live_->GetSession();
    if (session == nullptr) return;
    RecordSettings settings;
    settings.AssignRecord(setup_.item->GetRecordSettings());
    const int32_t data = preset_->currentData().toInt();
    if (data > 0) {
        settings.SetPositionMode(CustomRecordSettings::kPresetPosition);
        // Translates the list index back into the camera's preset number, the reverse of
        // FillPresets: data 3 asks for the number at index 2. Servers with numbered cameras need
        // the camera number as well.
        settings.SetPresetNumber(Server() != nullptr && Server()->IsCameraNumbered()
                                     ? session->GetPresetNumber(CameraNumber(), data - 1)
                                     : session->GetPresetNumberAt(data - 1));
    } else {
        settings.SetPositionMode(CustomRecordSettings::kNoPosition);
    }
    PTZSettings position;
    position.Assign(settings.GetPosition());
    // Under the Exposure option chosenLevel_ is 0, so the remembered level is stored instead.
    // Without the control right this dialog has not set the camera's level, and the camera is
    // asked for it.
    int32_t level = exposureOption_->isChecked() ? storedLevel_ : chosenLevel_;
    if (!held_ && exposureOption_->isChecked()) level = session->GetBacklightLevel(CameraNumber());
    position.SetBacklightLevel(level);
    settings.SetPosition(position);
    setup_.item->SetRecordSettings(settings);
}

// Each of the handled timers works as a single shot: it is killed on firing, before or at the
// start of its work, and set again if another round is needed.
void CCFG_PS_RS_ScheduleItemDlg::OnTimer(uintptr_t id) {
    switch (id) {
        case kSI_FrameRateTimer:
            timers_->Kill(kSI_FrameRateTimer);
            if (live_ != nullptr) live_->ChangeFrameRate(float(form_->currentRate));
            break;
        case kSI_OkRetryTimer:
        case kSI_CancelRetryTimer:
            timers_->Kill(id);
            // Which of the two retry timers fired tells whether the pending close was OK or
            // Cancel.
            FinishClosing(id == kSI_OkRetryTimer);
            break;
        case kSI_WhiteBalanceTimer:
            StepWhiteBalance();
            break;
        default:
            break;
    }
}

// ---- closing

void CCFG_PS_RS_ScheduleItemDlg::accept() {
    if (form_ == nullptr) {
        QDialog::accept();
        return;
    }
    if (closing_) return;
    bool ok = false;
    const double typed = rate_->currentText().toDouble(&ok);
    // Text that is no number matters only for continuous recording. Without it the form keeps its
    // former rate and OK goes on.
    if (!ok && form_->continuous) return;  // no number in the rate box: the dialog stays open
    if (ok) form_->rateValue = typed;
    StoreControls();
    const SI_Message refusal = form_->Check();
    if (refusal) {
        std::u16string text = CFG_String(refusal.id);
        // The first insert is put in by CFG_StringWithText; a second one replaces the five
        // characters of the placeholder "%2!s!", if the text has it.
        if (!refusal.inserts.empty()) text = CFG_StringWithText(refusal.id, refusal.inserts[0]);
        if (refusal.inserts.size() > 1) {
            const size_t at = text.find(u"%2!s!");
            if (at != std::u16string::npos) text.replace(at, 5, refusal.inserts[1]);
        }
        CFG_MessageBox(text, refusal.warning ? platform::ui::MB_ICONWARNING : platform::ui::MB_OK);
        return;
    }
    if (form_->NeedsMpeg4TourQuestion() &&
        CFG_MessageBox(CFG_String(IDS_SI_MPEG4_TOUR), platform::ui::MB_OKCANCEL) != platform::ui::IDOK)
        return;
    // The item takes the panel's camera-control values, whatever the options.
    if (connected_ && !form_->IsGroup()) ReadPanelValues();
    form_->WriteBack();
    if (connected_) StoreCameraPosition();
    FinishClosing(true);
}

// Esc and the title bar's close button arrive here too, not just the Cancel button, so disabling
// that button alone would not keep the dialog open.
void CCFG_PS_RS_ScheduleItemDlg::reject() {
    if (!cancel_->isEnabled() && !closing_) return;  // the audio question is under way
    if (form_ == nullptr) {
        QDialog::reject();
        return;
    }
    if (closing_) return;
    FinishClosing(false);
}

// Entered first from accept or reject, then again from the retry timer. The start time is taken on
// the first entry only, so the 10 s limit covers the whole wait; with steps of 500 ms that is
// about 20 retries. Meanwhile closing_ keeps OK and Cancel from starting over and OnConnection and
// OnControl from applying settings.
void CCFG_PS_RS_ScheduleItemDlg::FinishClosing(bool ok) {
    if (!closing_) {
        closing_ = true;
        closingOk_ = ok;
        closingStart_ = clock_->monotonic_now();
        ok_->setEnabled(false);
        cancel_->setEnabled(false);
    }
    KXC_CameraObject* session = live_ != nullptr ? live_->GetSession() : nullptr;
    // A running status poll is waited for, in 500 ms steps and at most 10 s; a poll state of 0
    // (a connection lost meanwhile) or 1 closes at once.
    if (session != nullptr && session->GetStatusPolling() == 2 && clock_->monotonic_now() - closingStart_ < kCloseWaitLimit) {
        timers_->Set(ok ? kSI_OkRetryTimer : kSI_CancelRetryTimer, kCloseRetryMs);
        return;
    }
    if (session != nullptr) session->SetStatusPolling(0);
    done(ok ? QDialog::Accepted : QDialog::Rejected);
}

void CCFG_PS_RS_ScheduleItemDlg::done(int result) {
    // QDialog's own accept and reject also end in done, so the camera is restored and the session
    // stopped before exec returns, whichever way the dialog closes.
    EndSession();
    QDialog::done(result);
}

// Sends the steps in the order SI_RestoreSteps gives them. The indexes into `v` are not checked:
// each kind relies on the number of values which that function puts in, for example four for the
// exposure and two for the gains. With connected_ false the list is empty.
void CCFG_PS_RS_ScheduleItemDlg::RestoreCamera() {
    if (live_ == nullptr) return;
    const int32_t camera = CameraNumber();
    for (const SI_RestoreStep& step : SI_RestoreSteps(plan_, CameraType(), setup_.serverVersion, connected_)) {
        const std::vector<int32_t>& v = step.values;
        switch (step.kind) {
            case SI_RestoreStep::kExposure:
                static_cast<void>(live_->SetExposure(camera, v[0], v[1], v[2], v[3]));
                break;
            case SI_RestoreStep::kWhiteBalanceMode:
                static_cast<void>(live_->SetWhiteBalanceMode(camera, v[0]));
                break;
            case SI_RestoreStep::kWhiteBalanceGains:
                static_cast<void>(live_->SetWhiteBalanceGains(camera, v[0], v[1]));
                break;
            case SI_RestoreStep::kFocusMode:
                live_->SetFocusMode(v[0], v[1]);
                break;
            case SI_RestoreStep::kSmartShade:
                static_cast<void>(live_->SetSmartShade(0, v[0]));
                break;
            case SI_RestoreStep::kMetering:
                static_cast<void>(live_->SetMeteringMode(camera, v[0]));
                break;
            case SI_RestoreStep::kNightMode:
                // Night mode and IR light are set on the session object directly, so they need the
                // extra null test.
                if (KXC_CameraObject* session = live_->GetSession()) {
                    session->SetNightMode(camera, v[0]);
                    session->SetIrLight(camera, v[1]);
                }
                break;
        }
    }
}

// The order matters: timers and rounds stop first, so that no late white-balance write follows the
// restore; then the camera gets its settings back; then the pending commands are waited for,
// because Stop would otherwise end the session with the restore still under way. A repeated call
// returns at the null live_.
void CCFG_PS_RS_ScheduleItemDlg::EndSession() {
    if (timers_ != nullptr) timers_->KillAll();
    wbRounds_.reset();
    panel_.reset();
    if (live_ == nullptr) return;
    live_->Silence();
    RestoreCamera();
    static_cast<void>(live_->WaitCommandsDone());
    live_->Stop();
    live_.reset();
}

// Returns a function that runs a new dialog for each request. `parent` is kept as a plain pointer
// and must outlive that function.
ScheduleItemDialogRunner CFG_ScheduleItemDialogRunner(QWidget* parent, std::function<int32_t()> version) {
    return [parent, version = std::move(version)](const ScheduleItemDialogRequest& request, bool& modified) {
        CCFG_PS_RS_ScheduleItemDlg dialog(parent);
        // The setters have to come before exec, since the first show builds the form from what
        // they stored.
        dialog.SetItem(request.item);
        dialog.SetExistingItem(request.existing);
        dialog.SetCamera(request.camera);
        dialog.SetEditing(request.editing);
        dialog.SetSpecialDay(request.specialDay);
        // Asked for at each run rather than once. Without a version function it is 0, below the
        // thresholds 130 and 200, so the controls tied to them stay off.
        dialog.SetServerVersion(version ? version() : 0);
        const bool ok = dialog.exec() == QDialog::Accepted;
        // Reported after Cancel as well; the caller has to look at the returned result to know
        // whether OK was pressed.
        modified = dialog.IsModified();
        return ok;
    };
}
