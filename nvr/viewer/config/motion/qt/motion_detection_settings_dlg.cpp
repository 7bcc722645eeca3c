// The motion detection settings dialog (see motion_detection_settings_dlg.h).
#include "nvr/viewer/config/motion/qt/motion_detection_settings_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/config/controls/qt/prgrs_detect_area.h"
#include "nvr/viewer/config/motion/live_camera.h"
#include "nvr/viewer/config/motion/qt/area_selector.h"
#include "nvr/viewer/config/motion/qt/motion_property_page.h"
#include "nvr/viewer/config/servers/add_camera_server_model.h"
#include "nvr/viewer/config/servers/qt/cam_details_page.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/config_view_rules.h"
#include "nvr/viewer/config/view/qt/config_page.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/nvr_tool_helper.h"
#include "nvr/viewer/foundation/toolkit/qt/property_sheet.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/video/tile/tile_external.h"
#include "platform-qt/posted_message.h"
#include "platform-qt/window_timers.h"
#include "platform/text/format.h"

namespace {

// Runs the motion detection dialog: it edits one MotionDetectionSettings while a live camera
// session feeds a preview of the detector. The constructor builds the widgets, and the first show
// fills them from the settings and starts the session. Session, tracker and pages report back
// through posted messages that customEvent() hands out. Region and page edits reach the settings
// while the dialog is open; the remaining values are written when accept() has passed its checks.
// modified_ gathers whether anything changed, and both ways of closing go through done(), which
// ends the session.
QString DialogText(const std::u16string& s) { return QString::fromStdU16String(s); }

// The live picture's place: the selector covers it, 320 x 240 (the frame blocks divide evenly).
constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 240;

// The initialisers are the values used when there are no client settings to read.
struct MotionFileValues {
    int32_t sensitivity = 220;
    float areaRatio = 0.1f;
    float duration = 0.2f;
};

MotionFileValues FileValues() {
    MotionFileValues v;
    if (const nvr_ClientSettings* s = GetClientSettings()) {
        v.sensitivity = s->Sensitivity.load();
        v.areaRatio = s->AreaRatio.load();
        v.duration = s->Duration.load();
    }
    return v;
}

}  // namespace

// Builds and wires the widgets without touching settings_ or the camera. The selector, the ranges,
// the method list and the session wait for OnInitDialog(), so selector_ and live_ stay null until
// then and the handlers test for that.
CCFG_PS_RS_MotionDetectionSettingsDlg::CCFG_PS_RS_MotionDetectionSettingsDlg(QWidget* parent,
                                                                             KXC_CameraMgr* manager,
                                                                             uint32_t language)
    : QDialog(parent), manager_(manager), language_(language), starter_(StartProgramNoShell) {
    setWindowTitle(tr("Motion Detection Settings"));
    auto* left = new QGridLayout();
    int row = 0;
    left->addWidget(new QLabel(tr("Detect Motion Using"), this), row, 0);
    method_ = CFG_Named(new QComboBox(this), kCFG_MdMethod);
    left->addWidget(method_, row, 1, 1, 2);
    settingsTool_ = CFG_Named(new QPushButton(tr("Settings..."), this), kCFG_MdSettings);
    left->addWidget(settingsTool_, row++, 3);
    auto* rateCaption = CFG_Named(new QLabel(tr("Analysis Frame Rate"), this), 1277);
    left->addWidget(rateCaption, row, 0);
    rate_ = CFG_Named(new QComboBox(this), kCFG_MdAnalysisRate);
    rate_->setEditable(true);
    left->addWidget(rate_, row++, 1, 1, 2);
    auto* sensitivityCaption = CFG_Named(new QLabel(tr("Sensitivity"), this), 1278);
    left->addWidget(sensitivityCaption, row, 0);
    auto* low = CFG_Named(new QLabel(this), 1283);
    left->addWidget(low, row, 1);
    sensitivity_ = CFG_Named(new QSlider(Qt::Horizontal, this), kCFG_MdSensitivity);
    left->addWidget(sensitivity_, row, 2);
    auto* high = CFG_Named(new QLabel(this), 1284);
    left->addWidget(high, row, 3);
    sensitivityText_ = CFG_Named(new QLabel(this), kCFG_MdSensitivityText);
    left->addWidget(sensitivityText_, row++, 4);
    auto* areaCaption = CFG_Named(new QLabel(tr("Area Ratio"), this), 1279);
    left->addWidget(areaCaption, row, 0);
    area_ = CFG_Named(new QSlider(Qt::Horizontal, this), kCFG_MdArea);
    left->addWidget(area_, row, 1, 1, 3);
    areaText_ = CFG_Named(new QLabel(this), kCFG_MdAreaText);
    left->addWidget(areaText_, row++, 4);
    auto* durationCaption = CFG_Named(new QLabel(tr("Duration"), this), 1285);
    left->addWidget(durationCaption, row, 0);
    durationText_ = CFG_Named(new QLabel(this), kCFG_MdDurationText);
    left->addWidget(durationText_, row++, 1, 1, 3);
    details_box_ = CFG_Named(new QCheckBox(tr("Details"), this), kCFG_MdDetails);
    left->addWidget(details_box_, row, 0);
    detailsButton_ = CFG_Named(new QPushButton(tr("Details..."), this), kCFG_MdDetailsButton);
    left->addWidget(detailsButton_, row++, 1);
    // The details box and its button are shown but stay disabled; EnableForMode() does not include
    // them.
    details_box_->setEnabled(false);
    detailsButton_->setEnabled(false);
    auto* indicatorCaption = CFG_Named(new QLabel(tr("Detection Indicator"), this), 1286);
    left->addWidget(indicatorCaption, row, 0);
    level_ = CFG_Named(new CFG_PrgrsDetectArea(this), kCFG_MdLevel);
    level_->setMinimumHeight(16);
    left->addWidget(level_, row++, 1, 1, 4);
    left->setColumnStretch(2, 1);
    sensitivity_->setMinimumWidth(120);
    // These widgets belong to detection on the storage server. EnableForMode() greys them out
    // together when the camera does the detecting, so a new control of that kind has to be added
    // here too.
    pcSide_ = {rate_, sensitivity_, area_, rateCaption, sensitivityCaption, areaCaption, sensitivityText_,
               areaText_, durationText_, low, high, durationCaption, indicatorCaption};

    auto* regionBox = new QGroupBox(tr("Active Region"), this);
    auto* regionLayout = new QVBoxLayout(regionBox);
    regionFrame_ = CFG_Named(new QWidget(regionBox), kCFG_MdActiveRegion);
    // The two extra pixels leave a one-pixel border on each side: the frame is 322 x 242 and the
    // picture sits at (1, 1). OnInitDialog() gives the selector the same rectangle, and the two
    // must stay equal for the dragged region to match the picture.
    regionFrame_->setFixedSize(kPictureWidth + 2, kPictureHeight + 2);
    regionLayout->addWidget(regionFrame_);
    picturePane_ = new CFG_PicturePane(picture_, regionFrame_);
    picturePane_->setGeometry(1, 1, kPictureWidth, kPictureHeight);

    noticeBox_ = CFG_Named(new QCheckBox(tr("Notice events with the area name when motions are detected"), this),
                           kCFG_MdNotice);
    areaFrame_ = CFG_Named(new QWidget(this), kCFG_MdAreaFrame);
    areaFrame_->setMinimumSize(360, 300);

    ok_ = CFG_Named(new QPushButton(tr("OK"), this), 1);
    cancel_ = CFG_Named(new QPushButton(tr("Cancel"), this), 2);
    ok_->setDefault(true);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);

    auto* columns = new QHBoxLayout();
    auto* leftColumn = new QVBoxLayout();
    leftColumn->addLayout(left);
    leftColumn->addWidget(regionBox);
    leftColumn->addStretch();
    columns->addLayout(leftColumn);
    auto* rightColumn = new QVBoxLayout();
    rightColumn->addWidget(noticeBox_);
    rightColumn->addWidget(areaFrame_, 1);
    columns->addLayout(rightColumn);
    auto* top = new QVBoxLayout(this);
    top->addLayout(columns);
    top->addLayout(buttons);

    sheet_ = std::make_unique<NVR_PropertySheet>(QString());
    // The pages are created once and live as long as the dialog. RebuildPages() only puts them
    // into the sheet or takes them out, so pages_ remains their owner.
    for (auto& page : pages_) page = std::make_unique<CCFG_PS_RS_MD_MotionPropertyPage>();
    timers_ = std::make_unique<platform::qt::WindowTimers>(this, [this](uintptr_t id) { OnTimer(id); });

    // activated and textEdited fire for user actions, not for setCurrentIndex() or addItem(), so
    // filling the boxes from code does not mark the dialog modified. The sliders use valueChanged,
    // which also fires for setValue(); that is why OnInitDialog() blocks their signals.
    connect(method_, &QComboBox::activated, this, [this] { OnMethodChanged(); });
    connect(rate_, &QComboBox::activated, this, [this](int i) { OnRateChosen(i); });
    connect(rate_->lineEdit(), &QLineEdit::textEdited, this, [this] { OnRateTyped(); });
    connect(sensitivity_, &QSlider::valueChanged, this, [this](int p) { OnSensitivity(p); });
    connect(area_, &QSlider::valueChanged, this, [this](int p) { OnArea(p); });
    // OnSensitivity() and OnArea() run for each step of a drag and leave modified_ alone; letting
    // go of the handle sets it.
    connect(sensitivity_, &QSlider::sliderReleased, this, [this] { modified_ = true; });
    connect(area_, &QSlider::sliderReleased, this, [this] { modified_ = true; });
    connect(noticeBox_, &QCheckBox::clicked, this, [this] { OnNotice(); });
    connect(settingsTool_, &QPushButton::clicked, this, [this] { OnSettingsTool(); });
    connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
}

// EndSession() has usually run from done() already, but a dialog destroyed without being closed
// still needs it, because the session's callbacks use this object. The pages are taken out, last
// first, before the sheet is destroyed, since they belong to pages_.
CCFG_PS_RS_MotionDetectionSettingsDlg::~CCFG_PS_RS_MotionDetectionSettingsDlg() {
    EndSession();
    while (sheet_->GetPageCount() > 0) sheet_->RemovePage(sheet_->GetPageCount() - 1);
    sheet_.reset();
}

// Null when no camera is set; callers must test it before use.
CameraServer* CCFG_PS_RS_MotionDetectionSettingsDlg::Server() const {
    return camera_ != nullptr ? camera_->GetCameraServer() : nullptr;
}

int32_t CCFG_PS_RS_MotionDetectionSettingsDlg::CameraType() const {
    const CameraServer* server = Server();
    return server != nullptr ? server->GetType() : 0;
}

void CCFG_PS_RS_MotionDetectionSettingsDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Qt sends a show event again when a window is hidden and shown or restored, so the flag keeps
    // the fields from being refilled and a second session from being started.
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
}

// Fills the dialog from settings_ and starts the preview. The order matters: the selector must
// exist before FillMethods() enables or disables it, the preview must be reset before frames
// arrive, and the methods must be chosen before RebuildPages() asks how many areas there are.
// Without settings the dialog stays unfilled and accept() simply closes it.
void CCFG_PS_RS_MotionDetectionSettingsDlg::OnInitDialog() {
    log_detail("CCFG_PS_RS_MotionDetectionSettingsDlg::OnInitDialog() Creating Dialog\n");
    if (settings_ == nullptr) return;
    // Created after the picture pane under the same parent, so Qt stacks it above the picture and
    // it receives the mouse.
    selector_ = new CFG_PS_RS_MD_AreaSelector(regionFrame_, QRect(1, 1, kPictureWidth, kPictureHeight));
    selector_->Tracker().SetNotifyWindow(platform::qt::window_handle(this));
    FillMethods();

    for (size_t i = 0; i < kCFG_FrameRateSteps.size(); ++i) rate_->addItem(DialogText(CFG_FrameRateText(i)));
    analysisRate_ = settings_->GetRate();
    // This also sets the text of the editable box, and accept() reads the rate back from that
    // text, not from analysisRate_.
    rate_->setCurrentIndex(CFG_FrameRateToIndex(analysisRate_));

    findChild<QLabel*>(QStringLiteral("1283"))->setText(DialogText(CFG_String(IDS_MD_LOW)));
    findChild<QLabel*>(QStringLiteral("1284"))->setText(DialogText(CFG_String(IDS_MD_HIGH)));
    sensitivity_->setRange(0, kMotionSensitivitySteps);
    area_->setRange(0, kMotionAreaSteps);

    const MotionFileValues file = FileValues();
    // The duration comes from the client settings and is only displayed; the dialog has no control
    // to change it.
    durationText_->setText(DialogText(platform::text::formatw(CFG_String(IDS_MD_DURATION).c_str(), double(file.duration))));
    details_ = CFG_MotionDetailsFlag(serverVersion_, settings_->GetDetail());
    const CFG_MotionStart start = CFG_MotionStartOf(details_, file.sensitivity, file.areaRatio, *settings_);
    level_->SetRange(0, kMotionLevelUpper);
    level_->SetPos(0);
    level_->SetThreshold(start.threshold);
    level_->SetHoldTime(settings_->GetTime());
    {
        // With signals on, setValue() would run OnSensitivity() and OnArea(), which derive block,
        // percentage and texts from the slider positions. The values in start are to be shown and
        // used as they are, so the texts and the threshold are set separately.
        const QSignalBlocker a(sensitivity_), b(area_);
        sensitivity_->setValue(start.sensitivityPosition);
        area_->setValue(start.areaPosition);
    }
    sensitivityText_->setText(QString::number(start.sensitivityText));
    areaText_->setText(DialogText(platform::text::formatw(u"%.1f%%", double(start.areaPercent))));
    details_box_->setChecked(false);
    if (start.modified) {
        details_ = false;
        modified_ = true;
    }

    detectorBlock_ = start.detectorBlock;
    detectorAreaPercent_ = start.detectorAreaPercent;
    // The preview takes its block, area, time and region before the session is started below, so
    // the first frame is already measured with the stored settings.
    preview_.Reset(start.detectorBlock, start.detectorAreaPercent, settings_->GetTime(), settings_->GetRegion());
    const MotionDetectionSettings::Region r = settings_->GetRegion();
    selector_->Tracker().SetBlockRect({r.x1, r.y1, r.x2, r.y2});

    if (CameraServer* server = Server()) {
        qualityClass_ = server->UsesFrameQualityClass();
        // The first callback captures the window handle and only posts, so connection and repaint
        // news is handled later in customEvent(). The second captures this and uses picture_,
        // preview_ and observer_ directly for each frame: it decodes the picture, runs one
        // detector step, tells the observer the counts and then counts the frame. The session must
        // therefore be stopped before those members go away, which EndSession() does.
        live_ = std::make_unique<CFG_LiveCamera>(
            [handle = platform::qt::window_handle(this)](int32_t message, int32_t wparam, int32_t lparam) {
                static_cast<void>(platform::qt::post_message(handle, uint32_t(message), wparam, lparam));
            },
            [this](const uint8_t* jpeg, size_t size) {
                picture_.Decode(jpeg, size, 0, 0, nullptr, 0, true);
                static_cast<void>(preview_.Step(jpeg, size, qualityClass_.load()));
                if (observer_) observer_(jpeg, size, preview_.GetCounts());
                previewFrames_.fetch_add(1);
            },
            manager_);
        // connecting_ holds the result of the start; OnConnection() clears it when the outcome
        // arrives, good or bad.
        connecting_ = live_->Start(server->GetHost(), server->GetPort(), camera_->GetCameraId(), server->GetUser(),
                                   server->GetPassword(), float(settings_->GetRate()));
    }

    noticeBox_->setEnabled(CameraType() == NVR_CAMSVR_TYPE_KX_R6);
    notice_ = settings_->GetPart() != 0;
    noticeBox_->setChecked(notice_);

    sheet_->Create(areaFrame_, NVR_WS_CHILD | NVR_WS_VISIBLE);
    auto* frameLayout = new QVBoxLayout(areaFrame_);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(sheet_.get());
    // The initial call skips storing, because the sheet has no pages yet whose values could be
    // written back.
    RebuildPages(true);
}

// Runs at the start and again after a successful connection, since the camera type learned there
// can change what is offered. Entry 0 is the storage server; the camera server follows only if the
// rules offer it. Without a server or settings the box keeps its single entry and is disabled.
void CCFG_PS_RS_MotionDetectionSettingsDlg::FillMethods() {
    method_->clear();
    method_->addItem(DialogText(CFG_String(IDS_MD_STORAGE_SERVER)));
    const CameraServer* server = Server();
    if (server == nullptr || settings_ == nullptr) {
        method_->setEnabled(false);
        return;
    }
    const CFG_MotionCamera camera = CFG_MotionCamera::Of(*server);
    const CFG_MotionMethodList list = CFG_MotionMethods(camera, settings_->GetEngine(), forced_);
    if (list.cameraOffered) method_->addItem(DialogText(CFG_String(IDS_MD_CAMERA_SERVER)));
    method_->setEnabled(list.enabled);
    method_->setCurrentIndex(list.selected);
    if (list.modified) modified_ = true;
    // Read back from the box after the selection is set, so the mode matches what is displayed.
    cameraMode_ = CFG_MotionCameraMode(camera, method_->currentIndex());
    EnableForMode();
}

// Brings the controls in line with cameraMode_. The tool is looked for only in camera mode, and
// its button needs both the mode and a tool that was found. The notice box follows the mode for
// the KX_R6 type alone; for other types it is left as it was.
void CCFG_PS_RS_MotionDetectionSettingsDlg::EnableForMode() {
    const int32_t type = CameraType();
    bool toolFound = false;
    if (cameraMode_) toolFound = NVR_MotionToolHelper(CFG_MotionToolVersion(type), 0).IsToolFound();
    settingsTool_->setEnabled(cameraMode_ && toolFound);
    for (QWidget* w : pcSide_) w->setEnabled(!cameraMode_);
    if (selector_ != nullptr) selector_->setEnabled(!cameraMode_);
    if (type == NVR_CAMSVR_TYPE_KX_R6) noticeBox_->setEnabled(cameraMode_);
}

void CCFG_PS_RS_MotionDetectionSettingsDlg::OnMethodChanged() {
    modified_ = true;
    const CameraServer* server = Server();
    if (server == nullptr) return;
    cameraMode_ = CFG_MotionCameraMode(CFG_MotionCamera::Of(*server), method_->currentIndex());
    EnableForMode();
    // For this type the pages are built anew at once, because the number of areas is worked out
    // from the chosen method.
    if (CameraType() == NVR_CAMSVR_TYPE_KX_R6) RebuildPages(false);
}

// Restarts a one-second timer on each choice, so a user who tries three rates in quick succession
// causes one rate change, with the last rate.
void CCFG_PS_RS_MotionDetectionSettingsDlg::OnRateChosen(int index) {
    modified_ = true;
    // The box is editable, and Qt adds a typed text as a new entry when Enter is pressed. Such an
    // index lies past the table of steps and must not be used on it; OnRateTyped() has already
    // taken the number.
    if (index < 0 || size_t(index) >= kCFG_FrameRateSteps.size()) return;
    analysisRate_ = kCFG_FrameRateSteps[size_t(index)];
    timers_->Kill(kCFG_MdFrameRateTimer);
    timers_->Set(kCFG_MdFrameRateTimer, 1000);
}

// Text that is not a number, such as an emptied box, leaves the last rate in place. A number is
// kept even outside the range of steps, because accept() does the checking, but only one within
// the range is passed to the running session.
void CCFG_PS_RS_MotionDetectionSettingsDlg::OnRateTyped() {
    modified_ = true;
    bool ok = false;
    const double rate = rate_->currentText().toDouble(&ok);
    if (!ok) return;
    analysisRate_ = rate;
    if (rate >= kCFG_FrameRateSteps.front() && rate <= kCFG_FrameRateSteps.back() && live_ != nullptr)
        live_->ChangeFrameRate(float(rate));
}

void CCFG_PS_RS_MotionDetectionSettingsDlg::OnTimer(uintptr_t id) {
    if (id != kCFG_MdFrameRateTimer) return;
    // The timer repeats until killed, so this makes it fire once for each choice.
    timers_->Kill(kCFG_MdFrameRateTimer);
    if (live_ != nullptr) live_->ChangeFrameRate(float(analysisRate_));
}

// Passes the block for the slider position to the running preview, so the effect shows without
// pressing OK. accept() stores the position itself and not detectorBlock_.
void CCFG_PS_RS_MotionDetectionSettingsDlg::OnSensitivity(int position) {
    detectorBlock_ = CFG_MotionBlockOf(position);
    preview_.SetBlock(detectorBlock_);
    sensitivityText_->setText(QString::number(detectorBlock_));
}

void CCFG_PS_RS_MotionDetectionSettingsDlg::OnArea(int position) {
    areaText_->setText(DialogText(CFG_MotionAreaText(position)));
    // The area is a fraction, while the preview wants a percentage: 0.1 becomes 10. The threshold
    // of the level bar is worked out from the fraction.
    detectorAreaPercent_ = CFG_MotionAreaOf(position) * 100;
    preview_.SetAreaPercent(detectorAreaPercent_);
    level_->SetThreshold(CFG_MotionThresholdOf(CFG_MotionAreaOf(position)));
}

void CCFG_PS_RS_MotionDetectionSettingsDlg::OnNotice() {
    modified_ = true;
    // Must be updated before the rebuild, which uses notice_ to decide how many area pages to
    // show.
    notice_ = noticeBox_->isChecked();
    RebuildPages(false);
}

// Starts the external motion tool with the host, port and login of the live session, so it needs a
// session and not just a configured server. A refusal for this camera type and user is shown as a
// message; a tool that is not found ends the call silently.
void CCFG_PS_RS_MotionDetectionSettingsDlg::OnSettingsTool() {
    const CameraServer* server = Server();
    if (server == nullptr || live_ == nullptr) return;
    KXC_CameraObject* session = live_->GetSession();
    if (session == nullptr) return;
    const int32_t type = CameraType();
    if (const uint32_t refused = CFG_MotionToolRefusal(type, session->GetUser())) {
        CFG_MessageBox(CFG_String(refused), platform::ui::MB_OK);
        return;
    }
    const NVR_MotionToolHelper tool(CFG_MotionToolVersion(type), 0);
    if (!tool.IsToolFound()) return;
    // Holds the password: never logged.
    const std::vector<std::u16string> argv =
        CFG_MotionToolCommand(tool.GetToolPath(), session->GetHost(), session->GetPort(), session->GetUser(),
                              session->GetPassword(), session->GetAdminPath());
    if (starter_) static_cast<void>(starter_(argv));  // a failed start is not reported
}

// Receives what the session, the tracker and the pages posted to this window. Other posted
// messages are dropped, and events that are not posted messages go to the base class.
void CCFG_PS_RS_MotionDetectionSettingsDlg::customEvent(QEvent* event) {
    platform::qt::PostedMessageEvent* posted = platform::qt::PostedMessageEvent::from(event);
    if (posted == nullptr) {
        QDialog::customEvent(event);
        return;
    }
    const auto& m = posted->message();
    switch (m.message) {
        case kCFG_LiveConnectionMessage:
            OnConnection(int32_t(m.wparam), int32_t(m.lparam));
            break;
        case kCFG_LiveRepaintMessage:
            OnRepaint();
            break;
        case CFG_WM_TRACKER_CHANGED:
            OnRegionChanged();
            break;
        case kCFG_MotionPageLeftMessage:
            OnPageLeft();
            break;
        default:
            break;
    }
}

// Handles the outcome of the connection attempt and later losses. On status 0 the stream is
// resumed, the server object takes over the facts read from the session, and the method list is
// filled again from them. Any other status is only logged, and the dialog stays usable without a
// preview.
void CCFG_PS_RS_MotionDetectionSettingsDlg::OnConnection(int32_t status, int32_t reason) {
    connecting_ = false;
    CameraServer* server = Server();
    if (status == 0 && live_ != nullptr && server != nullptr && settings_ != nullptr) {
        live_->Resume();
        connected_ = true;
        live_->ChangeFrameRate(float(kCFG_FrameRateSteps[size_t(CFG_FrameRateToIndex(settings_->GetRate()))]));
        if (KXC_CameraObject* session = live_->GetSession()) {
            const CFG_SessionFacts facts = CFG_ReadSessionFacts(*session);
            server->SetCameraNumbered(facts.multiplexed);
            // The type must be set before UsesFrameQualityClass() is asked and before
            // FillMethods() runs below, as both work from the server object.
            server->SetType(facts.type);
            qualityClass_ = server->UsesFrameQualityClass();
            for (size_t i = 0; i < areaNames_.size(); ++i)
                areaNames_[i] = KXC_PickName(facts.names[i], facts.japaneseNames[i], language_);
            std::vector<std::u16string> names, names2;
            session->GetOutputNames(names);
            session->GetOutputNames2(names2);
            // Brings both lists to three entries so that they can be indexed side by side; a
            // camera that reports one output leaves the other two names empty.
            names.resize(3), names2.resize(3);
            for (size_t i = 0; i < outputNames_.size(); ++i)
                outputNames_[i] = KXC_PickName(names[i], names2[i], language_);
        }
        FillMethods();
        update();
        return;
    }
    connected_ = false;
    // Status 2 has two texts, chosen by the reason; status 3 is a lost connection, and the rest
    // share the general failure text.
    const uint32_t id = status == 2 ? (reason == 2 ? IDS_CFG_CANNOT_CONNECT_SETTINGS : IDS_CFG_CANNOT_CONNECT)
                        : status == 3 ? IDS_CFG_CONNECTION_LOST
                                      : IDS_CFG_CONNECT_FAILED;
    const std::u16string text = CFG_String(id);
    log_detail("%s", std::string(text.begin(), text.end()).c_str());
    log_detail("CCFG_PS_RS_MotionDetectionSettingsDlg::ConnectionCallback()\n");
}

// The result is in blocks, not pixels, as the settings and the preview expect. selector_ must not
// be null here.
MotionDetectionSettings::Region CCFG_PS_RS_MotionDetectionSettingsDlg::SelectorRegion() const {
    const SaRect r = selector_->Tracker().GetBlockRect();
    return {r.left, r.top, r.right, r.bottom};
}

void CCFG_PS_RS_MotionDetectionSettingsDlg::OnRepaint() {
    if (settings_ == nullptr || selector_ == nullptr) return;
    const MotionDetectionSettings::Region region = SelectorRegion();
    // The region is written to settings_ as soon as it differs, not at OK. Comparing first keeps
    // plain repaints from marking the dialog modified.
    if (!(region == settings_->GetRegion())) {
        modified_ = true;
        settings_->SetRegion(region);
    }
    const CFG_MotionPreview::Counts counts = preview_.GetCounts();
    level_->SetPos(CFG_MotionLevel(level_->Lower(), level_->Upper(), counts.changed, counts.total, region));
    level_->update();
    picturePane_->update();
}

void CCFG_PS_RS_MotionDetectionSettingsDlg::OnRegionChanged() {
    if (selector_ == nullptr) return;
    // The preview gets the new region first; OnRepaint() then stores it and redraws the level.
    preview_.SetRegion(SelectorRegion());
    OnRepaint();
}

// Applies only while notice is on. It runs in two passes because what a page is told depends on
// the recording choices of the others, so those are gathered before any page is updated.
void CCFG_PS_RS_MotionDetectionSettingsDlg::OnPageLeft() {
    if (!notice_) return;
    std::array<bool, MotionDetectionSettings::kAreas> records{};
    for (size_t i = 0; i < pages_.size(); ++i) records[i] = pages_[i]->Records();
    for (size_t i = 0; i < pages_.size(); ++i) pages_[i]->SetOthersRecord(CFG_MotionOthersRecord(records, int32_t(i)));
}

// Relies on sheet page i being pages_[i], which holds because RebuildPages() adds them in order
// from the first. Pages outside the sheet are left out.
std::vector<CFG_MotionPageValues> CCFG_PS_RS_MotionDetectionSettingsDlg::PageValues() const {
    std::vector<CFG_MotionPageValues> values;
    for (int i = 0; i < sheet_->GetPageCount(); ++i) values.push_back(pages_[size_t(i)]->Values());
    return values;
}

// Saves the values of the shown pages, empties the sheet and fills it again for the current method
// and notice choice. Saving has to come first: Begin() sets the same page objects up anew from
// settings_, so unsaved edits would be lost.
void CCFG_PS_RS_MotionDetectionSettingsDlg::RebuildPages(bool initial) {
    if (settings_ == nullptr) return;
    if (!initial) {
        if (CFG_StoreMotionPages(*settings_, PageValues(), false)) modified_ = true;
        while (sheet_->GetPageCount() > 0) sheet_->RemovePage(sheet_->GetPageCount() - 1);
    }
    const CameraServer* server = Server();
    const CFG_MotionCamera camera = server != nullptr ? CFG_MotionCamera::Of(*server) : CFG_MotionCamera{};
    areaCount_ = CFG_MotionAreaCount(camera, method_->currentIndex(), notice_);
    // Areas are numbered from 1 for the title but from 0 in the settings and arrays: with three
    // areas, the last has number 3 and uses pages_[2]. A single page gets no area name.
    for (int32_t i = 1; i <= areaCount_; ++i) {
        CCFG_PS_RS_MD_MotionPropertyPage::Setup setup;
        setup.title = CFG_MotionPageTitle(areaCount_, i);
        setup.area = CFG_MotionPageArea(*settings_, areaCount_, i - 1);
        setup.areaName = areaCount_ == 1 ? std::u16string() : areaNames_[size_t(i - 1)];
        setup.cameraType = camera.type;
        setup.outputCount = server != nullptr ? server->GetOutputCount() : 0;
        setup.outputNames = outputNames_;
        setup.continuous = continuous_;
        setup.forced = forced_;
        setup.forcedRate = forcedRate_;
        setup.dialog = platform::qt::window_handle(this);
        pages_[size_t(i - 1)]->Begin(setup);
        sheet_->AddPage(pages_[size_t(i - 1)].get());
    }
    sheet_->SetActivePage(0);
}

// Checks everything before the final write; each failed check returns with the dialog still open
// and its values in place.
void CCFG_PS_RS_MotionDetectionSettingsDlg::accept() {
    if (settings_ == nullptr) {
        QDialog::accept();
        return;
    }
    bool ok = false;
    const double typed = rate_->currentText().toDouble(&ok);
    if (!ok) return;  // no number in the analysis rate box
    analysisRate_ = typed;
    // The active page takes in its controls before PageValues() collects the values, otherwise the
    // latest edits there could be missing. A page that refuses keeps the dialog open.
    if (NVR_PropertyPage* active = sheet_->GetActivePage(); active != nullptr && !active->UpdateData(true)) return;
    const std::vector<CFG_MotionPageValues> pages = PageValues();
    const CFG_MotionRefusal refusal = CFG_CheckMotionOk(analysisRate_, pages);
    if (refusal.message != 0) {
        CFG_MessageBox(CFG_MotionRefusalText(refusal), platform::ui::MB_ICONWARNING);
        return;
    }
    CFG_MotionDialogValues values;
    values.method = method_->currentIndex();
    values.analysisRate = analysisRate_;
    values.sensitivityPosition = sensitivity_->value();
    values.areaPosition = area_->value();
    values.duration = FileValues().duration;
    // Without a selector the stored region is written back unchanged.
    values.region = selector_ != nullptr ? SelectorRegion() : settings_->GetRegion();
    values.notice = notice_;
    values.forced = forced_;
    const CameraServer* server = Server();
    const CFG_MotionCamera camera = server != nullptr ? CFG_MotionCamera::Of(*server) : CFG_MotionCamera{};
    // This can only raise modified_; changes noted earlier still count when the final write alters
    // nothing.
    if (CFG_WriteMotionSettings(*settings_, values, camera, pages)) modified_ = true;
    QDialog::accept();
}

// Also reached by Escape and the window's close button. Region and page edits already written to
// settings_ are not undone here; only the modified flag is cleared.
void CCFG_PS_RS_MotionDetectionSettingsDlg::reject() {
    modified_ = false;
    QDialog::reject();
}

// QDialog's accept() and reject() both end here, so the session stops however the dialog is
// closed.
void CCFG_PS_RS_MotionDetectionSettingsDlg::done(int result) {
    EndSession();
    QDialog::done(result);
}

// The timers go first so that no delayed rate change reaches a session being closed; the session
// is then silenced, stopped and destroyed. live_ is null afterwards, so the second call from the
// destructor does nothing to it.
void CCFG_PS_RS_MotionDetectionSettingsDlg::EndSession() {
    if (timers_ != nullptr) timers_->KillAll();
    if (live_ != nullptr) {
        live_->Silence();
        live_->Stop();
        live_.reset();
    }
}
