// The "Viewer Settings (Admin)" page (see admin_settings_page.h).
#include "nvr/viewer/config/settings/qt/admin_settings_page.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

#include "nvr/viewer/config/controls/qt/color_edit_ctrl.h"
#include "nvr/viewer/config/controls/qt/up_down_ctrl.h"
#include "nvr/viewer/config/settings/qt/typing_limit.h"
#include "nvr/viewer/config/view/admin_reply_message.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/main_frame_rules.h"
#include "nvr/viewer/shell/startup_rules.h"

// Builds the administrator's settings page and keeps values_ as the working copy between its
// controls and the viewer's settings object. Loading fills values_ and shows it; a handler that
// depends on the values first reads the controls back into values_, then adjusts the text or the
// enabling and reports the change. Saving writes values_, not the controls, so the controls must
// have been read before StoreSettings runs. A press of a server list button is only recorded, and
// saving carries it out. One index ties together an entry of this table, a row of controls and a
// priority in values_.
const std::array<CFG_PriorityControlIds, kNvrEventPriorities> kCFG_PriorityControls = {{
    {1394, 1404, 1410, 1411, 1409, 1420, 1440, "1. Highest Priority", QColor(255, 0, 0)},
    {1395, 1405, 1412, 1413, 1421, 1422, 1441, "2. High Priority", QColor(255, 153, 0)},
    {1396, 1406, 1414, 1415, 1428, 1429, 1442, "3. Medium Priority", QColor(255, 255, 0)},
    {1397, 1407, 1416, 1417, 1425, 1426, 1443, "4. Low Priority", QColor(153, 204, 0)},
    {1398, 1408, 1418, 1419, 1431, 1432, 1444, "5. Lowest Priority", QColor(51, 153, 0)},
}};

// The controls start as children of the page and move into their group when its layout takes them;
// Qt's parent then deletes them, so the raw pointers own nothing. The popup group is made in the
// body and is null until then.
CCFG_PS_AdminSettingsPage::CCFG_PS_AdminSettingsPage(QWidget* parent)
    : CFG_SettingsPage(IDD_CFG_ADMIN_SETTINGS, IDS_CFG_VIEWER_SETTINGS_ADMIN,
                       IDS_CFG_SAVE_VIEWER_SETTINGS_ADMIN, QStringLiteral("Discard  Changes"), parent),
      master_(CFG_Named(new QLineEdit(this), 1378)),
      select_at_start_(CFG_Named(
          new QCheckBox(QStringLiteral("Select a Master Storage Server when starting"), this), 1564)),
      add_server_(CFG_Named(new QPushButton(QStringLiteral("Add Storage Server"), this), 1559)),
      delete_server_(CFG_Named(new QPushButton(QStringLiteral("Delete Storage Server"), this), 1560)),
      confirm_layout_(
          CFG_Named(new QCheckBox(QStringLiteral("Confirm if the layout is saved when quitting or when the "
                                                 "screen changes"),
                                  this),
                    1383)),
      popup_heading_(nullptr),
      popup_video_(CFG_Named(
          new QCheckBox(QStringLiteral("Popup a video window automatically when an event occurs"), this),
          1769)) {
    setObjectName("CCFG_PS_AdminSettingsPage");
    auto* left = new QVBoxLayout();
    auto* right = new QVBoxLayout();
    Columns()->addLayout(left, 1);
    Columns()->addLayout(right, 1);

    QGroupBox* master = Group("Master Storage Server", 1376);
    master_->setReadOnly(true);
    Column(master)->addWidget(master_);
    Column(master)->addWidget(select_at_start_);
    auto* list_buttons = new QHBoxLayout();
    list_buttons->addWidget(add_server_);
    list_buttons->addWidget(delete_server_);
    list_buttons->addStretch(1);
    Column(master)->addLayout(list_buttons);
    left->addWidget(master);

    QGroupBox* layout = Group("Layout Setting", 1572);
    Column(layout)->addWidget(confirm_layout_);
    Column(layout)->addWidget(
        CFG_Named(new QLabel(QStringLiteral("(It is necessary to restart the Viewer.)"), layout), 1574));
    left->addWidget(layout);

    popup_heading_ = Group("Video Window Popup Setting", 1770);
    Column(popup_heading_)->addWidget(popup_video_);
    left->addWidget(popup_heading_);
    left->addStretch(1);

    QGroupBox* events = Group("Event Notification Settings", 1391);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(6);
    for (size_t i = 0; i < rows_.size(); ++i) {
        const CFG_PriorityControlIds& ids = kCFG_PriorityControls[i];
        Row& row = rows_[i];
        // Each priority takes three grid rows: its heading, then notification and acknowledgement,
        // then the audio alert and the hiding option. The third priority, index 2, therefore
        // starts at grid row 6.
        const int top = int(i) * 3;
        row.square = CFG_Named(new QLabel(events), ids.square);
        row.square->setFixedSize(12, 12);
        // A label does not fill its background by default; without this the palette colour set
        // below would not show.
        row.square->setAutoFillBackground(true);
        QPalette square = row.square->palette();
        square.setColor(QPalette::Window, ids.colour);
        row.square->setPalette(square);
        grid->addWidget(row.square, top, 0);
        grid->addWidget(new QLabel(QString::fromLatin1(ids.label), events), top, 1, 1, 3);
        row.notify =
            CFG_Named(new QCheckBox(QStringLiteral("Operator Notification for"), events), ids.notify);
        row.duration = CFG_Named(new CCFG_ColorEditCtrl(events), ids.duration);
        // The width follows the edit's font: three zeros and 10 pixels more, which leaves room
        // around the two digits of the largest value, 99.
        row.duration->setFixedWidth(row.duration->fontMetrics().horizontalAdvance(QStringLiteral("000")) +
                                    10);
        row.spin = CFG_Named(new CFG_UpDownCtrl(events), ids.spin);
        row.spin->setFixedSize(14, row.duration->sizeHint().height());
        row.spin->SetBuddy(row.duration);
        auto* seconds = new QHBoxLayout();
        seconds->setSpacing(2);
        seconds->addWidget(row.notify);
        seconds->addWidget(row.duration);
        seconds->addWidget(row.spin);
        seconds->addWidget(new QLabel(QStringLiteral("seconds"), events));
        seconds->addStretch(1);
        grid->addLayout(seconds, top + 1, 1);
        row.acknowledge =
            CFG_Named(new QCheckBox(QStringLiteral("Operator acknowledgement"), events), ids.acknowledge);
        row.audio_alert = CFG_Named(new QCheckBox(QStringLiteral("Audio Alert"), events), ids.audio_alert);
        row.dont_show = CFG_Named(new QCheckBox(QStringLiteral("Don't show events"), events), ids.dont_show);
        grid->addWidget(row.acknowledge, top + 1, 2);
        grid->addWidget(row.audio_alert, top + 2, 1);
        grid->addWidget(row.dont_show, top + 2, 2);

        // The edit's loss of focus arrives in eventFilter, which brings the number into its range.
        row.duration->installEventFilter(this);
        // Qt emits clicked and textEdited for the user's actions only, not for setChecked or
        // setText. Showing values through DoDataExchange therefore does not run these handlers or
        // mark the page as changed. The index is captured by value because the lambdas outlive the
        // loop.
        QObject::connect(row.notify, &QCheckBox::clicked, this, [this, i] { OnNotifyOptionChanged(i); });
        QObject::connect(row.audio_alert, &QCheckBox::clicked, this, [this, i] { OnNotifyOptionChanged(i); });
        QObject::connect(row.dont_show, &QCheckBox::clicked, this, [this, i] { OnDontShowChanged(i); });
        QObject::connect(row.acknowledge, &QCheckBox::clicked, this, [this] { OnSettingChanged(); });
        QObject::connect(row.duration, &QLineEdit::textEdited, this, [this] { OnSettingChanged(); });
        row.spin->OnDelta([this, i](int delta) { OnDurationDelta(i, delta); });
    }
    Column(events)->addLayout(grid);
    right->addWidget(events);
    right->addStretch(1);

    // No other control's enabling depends on these two boxes, so their clicks only report a
    // change.
    for (QCheckBox* box : {select_at_start_, confirm_layout_})
        QObject::connect(box, &QCheckBox::clicked, this, [this] { OnSettingChanged(); });
    QObject::connect(popup_video_, &QCheckBox::clicked, this, [this] {
        (void)UpdateData(true);
        OnSettingChanged();
    });
    QObject::connect(add_server_, &QPushButton::clicked, this,
                     [this] { OnListChange(CFG_MasterListChange::kAdd); });
    QObject::connect(delete_server_, &QPushButton::clicked, this,
                     [this] { OnListChange(CFG_MasterListChange::kDelete); });
}

// Reads the line itself rather than master_text_, so it gives what is on the screen.
QString CCFG_PS_AdminSettingsPage::MasterServerText() const {
    return master_->text();
}

// ---- loading and saving ----

bool CCFG_PS_AdminSettingsPage::OnInitDialog() {
    CFG_SettingsPage::OnInitDialog();
    for (Row& row : rows_) {
        // The limits of the arrows and the edits are in place before LoadSettings puts the first
        // numbers into them.
        row.spin->SetRange(kCFG_NotifyDurationSeconds.low, kCFG_NotifyDurationSeconds.high);
        CFG_LimitTyping(row.duration, 2, false);
    }
    LoadSettings();
    PutButtonsToSleep();
    const CCanvasUIApp* app = App();
    // Without an application object both buttons stay disabled; the null test has to come first
    // because the arguments of the rule use the object.
    const bool buttons = app != nullptr && CFG_MasterListButtonsEnabled(app->UsesStorageServer(),
                                                                        app->MasterConnectInfo().host);
    add_server_->setEnabled(buttons);
    delete_server_->setEnabled(buttons);
    // LoadSettings has already set the controls that depend on the values; this call also sets the
    // option boxes, which depend only on the user being an administrator.
    EnableRows(true);
    // The popup option is disabled for administrators too. DoDataExchange still reads its box, so
    // a save writes back the loaded state, as 0 or 1.
    popup_heading_->setEnabled(false);
    popup_video_->setEnabled(false);
    return true;
}

void CCFG_PS_AdminSettingsPage::LoadSettings() {
    // Without a settings object values_ keeps what it held, and that is shown again.
    if (const nvr_ClientSettings* settings = GetClientSettings()) values_ = CFG_LoadAdminSettings(*settings);
    // A reload drops a button press that was recorded but not wanted any more, so a later save
    // leaves the candidates alone.
    list_change_pending_ = false;
    // The line's text has to be current before the controls are refreshed, because DoDataExchange
    // writes master_text_ into the line again.
    ShowMasterServerName();
    EnableRows(false);
    (void)UpdateData(false);
}

void CCFG_PS_AdminSettingsPage::StoreSettings() {
    CCanvasUIApp* app = App();
    nvr_ClientSettings* settings = GetClientSettings();
    // The pending mark stays set after the save, so the next save applies the change again. For an
    // addition this is harmless to the order: the entry made before is found by its host and
    // replaced in its place.
    if (list_change_pending_ && app != nullptr && settings != nullptr) {
        // The master's record as it stands now (a copy).
        const NVR_ConnectInfo master = app->MasterConnectInfo();
        CFG_ApplyMasterListChange(list_change_, master, app->GetMasterServerList());
        // The list is saved only after the change, so that the settings object receives the new
        // candidates.
        SaveMasterServerList(app->GetMasterServerList(), *settings);
    }
    if (settings != nullptr) CFG_StoreAdminSettings(values_, *settings);
}

QWidget* CCFG_PS_AdminSettingsPage::FocusAfterSave() const {
    return master_;
}

// Copies every control into values_ when saving and the other way when showing. The master's line
// goes only outwards, since it is read-only and its text comes from the connection record.
bool CCFG_PS_AdminSettingsPage::DoDataExchange(bool save) {
    if (save) {
        values_.select_at_start = select_at_start_->isChecked() ? 1 : 0;
        for (size_t i = 0; i < rows_.size(); ++i) {
            const Row& row = rows_[i];
            CFG_PriorityNotification& value = values_.priorities[i];
            value.notify = row.notify->isChecked() ? 1 : 0;
            // The text is taken as typed, possibly empty or out of range; it becomes a number only
            // where a step, a loss of focus or the store parses it.
            value.duration = row.duration->text().toStdU16String();
            value.acknowledge = row.acknowledge->isChecked() ? 1 : 0;
            value.audio_alert = row.audio_alert->isChecked() ? 1 : 0;
            value.dont_show = row.dont_show->isChecked() ? 1 : 0;
        }
        values_.confirm_layout = confirm_layout_->isChecked() ? 1 : 0;
        values_.popup_video = popup_video_->isChecked() ? 1 : 0;
        return true;
    }
    master_->setText(QString::fromStdU16String(master_text_));
    select_at_start_->setChecked(values_.select_at_start != 0);
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        const CFG_PriorityNotification& value = values_.priorities[i];
        row.notify->setChecked(value.notify != 0);
        // setText moves the cursor to the end and drops the selection and the undo history. As a
        // step in one row refreshes all rows, an edit whose text is already right is left
        // untouched.
        if (row.duration->text() != QString::fromStdU16String(value.duration))
            row.duration->setText(QString::fromStdU16String(value.duration));
        row.acknowledge->setChecked(value.acknowledge != 0);
        row.audio_alert->setChecked(value.audio_alert != 0);
        row.dont_show->setChecked(value.dont_show != 0);
    }
    confirm_layout_->setChecked(values_.confirm_layout != 0);
    popup_video_->setChecked(values_.popup_video != 0);
    return true;
}

// ---- enabling ----

void CCFG_PS_AdminSettingsPage::EnableRows(bool with_option_boxes) {
    // Works from values_ and not from the boxes, so values_ must be current. For an administrator,
    // a priority with notify 0, audio_alert 1 and dont_show 1 gets an editable duration but a
    // disabled acknowledgement. For any other user all of a row's controls handled here are
    // disabled, the option boxes only when with_option_boxes is set.
    const bool administrator = IsAdministrator();
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        const CFG_PriorityNotification& value = values_.priorities[i];
        if (with_option_boxes) {
            row.notify->setEnabled(administrator);
            row.audio_alert->setEnabled(administrator);
            row.dont_show->setEnabled(administrator);
        }
        row.duration->setEnabled(CFG_DurationEnabled(administrator, value));
        row.spin->setEnabled(CFG_DurationEnabled(administrator, value));
        row.acknowledge->setEnabled(CFG_AcknowledgeEnabled(administrator, value));
    }
}

void CCFG_PS_AdminSettingsPage::ShowMasterServerName() {
    // The text is kept in master_text_ as well as shown, because each later refresh of the
    // controls writes it again. Without an application object the line is empty.
    const CCanvasUIApp* app = App();
    master_text_ = app ? CFG_MasterServerText(app->MasterConnectInfo().name, app->MasterConnectInfo().host)
                       : std::u16string();
    master_->setText(QString::fromStdU16String(master_text_));
}

// ---- the controls' handlers ----

void CCFG_PS_AdminSettingsPage::OnNotifyOptionChanged(size_t i) {
    (void)UpdateData(true);
    // The rule looks at values_, so the controls had to be read first; otherwise it would judge
    // the state before the click. The edit and its arrows always get the same state.
    const bool enabled = CFG_DurationEnabled(IsAdministrator(), values_.priorities[i]);
    rows_[i].duration->setEnabled(enabled);
    rows_[i].spin->setEnabled(enabled);
    OnSettingChanged();
}

void CCFG_PS_AdminSettingsPage::OnDontShowChanged(size_t i) {
    (void)UpdateData(true);
    // Hiding the events disables the acknowledgement box but does not untick it, so its choice is
    // still saved and is there again when the events are shown.
    rows_[i].acknowledge->setEnabled(CFG_AcknowledgeEnabled(IsAdministrator(), values_.priorities[i]));
    OnSettingChanged();
}

void CCFG_PS_AdminSettingsPage::OnDurationDelta(size_t i, int delta) {
    (void)UpdateData(true);
    // A reference into values_: assigning to it below is what the final refresh puts into the
    // edit.
    std::u16string& duration = values_.priorities[i].duration;
    // The arrow control is given the number now in the edit, which the user may have typed since
    // the last step.
    rows_[i].spin->SetPos(CFG_NumberOfText(duration));
    const std::optional<int32_t> stepped = CFG_StepNumber(duration, delta, kCFG_NotifyDurationSeconds);
    // At a bound nothing is changed or reported: "99" stepped up by 1 is clamped back to 99. An
    // empty edit counts as 0, so a step down leaves it empty, while a step up by 1 makes it "1".
    if (!stepped) return;
    OnSettingChanged();
    duration = CFG_NumberText(*stepped);
    (void)UpdateData(false);
}

void CCFG_PS_AdminSettingsPage::OnDurationKillFocus(size_t i) {
    (void)UpdateData(true);
    std::u16string& duration = values_.priorities[i].duration;
    // The number is parsed, clamped and written out again, then compared as text. An empty edit
    // becomes "0", and "05" becomes "5", which counts as a change although the number is the same.
    const std::u16string clamped =
        CFG_NumberText(CFG_ClampNumber(CFG_NumberOfText(duration), kCFG_NotifyDurationSeconds));
    if (clamped == duration) return;
    // The edit's text changes: a change of the page, as typing it would be.
    duration = clamped;
    (void)UpdateData(false);
    OnSettingChanged();
}

void CCFG_PS_AdminSettingsPage::OnListChange(CFG_MasterListChange change) {
    // Only the last press counts: Add followed by Delete leaves a deletion. The candidates
    // themselves stay untouched until StoreSettings.
    list_change_ = change;
    list_change_pending_ = true;
    OnSettingChanged();
}

bool CCFG_PS_AdminSettingsPage::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees the event before the edit does and only reacts to it; the base class decides
    // whether it goes on to the edit. The pointer comparison finds the row, as all duration edits
    // share this filter.
    if (event->type() == QEvent::FocusOut) {
        for (size_t i = 0; i < rows_.size(); ++i)
            if (watched == rows_[i].duration) OnDurationKillFocus(i);
    }
    return CFG_SettingsPage::eventFilter(watched, event);
}

// ---- showing and the master's details ----

bool CCFG_PS_AdminSettingsPage::OnSetActive() {
    // The master's record may have been renamed since the page was last shown, so the line is
    // built anew at each activation.
    ShowMasterServerName();
    return CFG_SettingsPage::OnSetActive();
}

void CCFG_PS_AdminSettingsPage::OnServerDetails(AdminReplyMessage& reply) {
    CCanvasUIApp* app = App();
    if (app == nullptr || !app->UsesStorageServer()) return;
    // These tests come before the reply's document and record are used below: a closing,
    // unfinished or empty reply changes nothing.
    if (reply.IsClosing() || reply.kind != ADMIN_DONE || reply.document == nullptr) return;
    const StorageServer* server = reply.record->GetServer();
    if (server == nullptr) return;
    // Only the master (a loopback-named server) names the title.
    if (!CUI_OnDetailsReply(false, reply.kind, server->GetHost()).rename_title) return;
    const std::u16string name(reply.document->general.name_en);
    // A reply that repeats the known name ends here, without setting the window title again.
    if (name == app->MasterConnectInfo().name) return;
    // The record is renamed first, because the window title and the page's line are both built
    // from it.
    app->MasterConnectInfo().name = name;
    app->Host()->SetFrameTitle(CUI_TitleServerName(app->UsesStorageServer(), app->MasterConnectInfo()));
    ShowMasterServerName();
}
