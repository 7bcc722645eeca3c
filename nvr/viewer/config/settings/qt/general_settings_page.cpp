// The "Viewer Settings" page (see general_settings_page.h).
#include "nvr/viewer/config/settings/qt/general_settings_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <optional>

#include "nvr/viewer/config/controls/qt/color_edit_ctrl.h"
#include "nvr/viewer/config/controls/qt/up_down_ctrl.h"
#include "nvr/viewer/config/settings/qt/typing_limit.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/config_view_rules.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"

// Builds the general settings page and keeps values_ as the working copy between its controls and
// the viewer's settings object. Loading fills values_ and shows it, and saving writes values_, so
// the controls must have been read into it before StoreSettings runs. The handlers of the audio
// option and of the minutes read the controls first, because their results depend on the current
// values. The minutes are held as text and brought into their range by the arrows or when the edit
// loses the focus.
CCFG_PS_GeneralSettingsPage::CCFG_PS_GeneralSettingsPage(QWidget* parent)
    : CFG_SettingsPage(IDD_CFG_GENERAL_SETTINGS, IDS_CFG_VIEWER_SETTINGS, IDS_CFG_SAVE_VIEWER_SETTINGS,
                       QStringLiteral("Discard Changes"), parent),
      frame_rate_(CFG_Named(new QComboBox(this), 1374)),
      large_captions_(
          CFG_Named(new QCheckBox(QStringLiteral("Use large captions for Video Windows"), this), 1433)),
      auto_adjust_(CFG_Named(new QCheckBox(QStringLiteral("Auto Adjust Frame Rate"), this), 1439)),
      use_proxy_(CFG_Named(new QCheckBox(QStringLiteral("Use internet proxy settings"), this), 1382)),
      close_audio_(CFG_Named(new QCheckBox(QStringLiteral("Close the audio session after"), this), 1384)),
      minutes_(CFG_Named(new CCFG_ColorEditCtrl(this), 1445)),
      minutes_spin_(CFG_Named(new CFG_UpDownCtrl(this), 1702)),
      return_focus_(
          CFG_Named(new QCheckBox(QStringLiteral("Return to the default focus setting on the camera side "
                                                 "when the camera is operated"),
                                  this),
                    1385)),
      superimpose_(CFG_Named(
          new QCheckBox(QStringLiteral("Superimpose the date and time on the still frame"), this), 1772)) {
    setObjectName("CCFG_PS_GeneralSettingsPage");
    auto* left = new QVBoxLayout();
    auto* right = new QVBoxLayout();
    Columns()->addLayout(left, 1);
    Columns()->addLayout(right, 1);

    QGroupBox* video = Group("Video Viewing Settings", 1372);
    auto* rate = new QHBoxLayout();
    rate->addWidget(CFG_Named(new QLabel(QStringLiteral("Max. Live Frame Rate"), video), 1373));
    rate->addWidget(frame_rate_);
    rate->addWidget(CFG_Named(new QLabel(QStringLiteral("frames / sec."), video), 1375));
    rate->addStretch(1);
    Column(video)->addLayout(rate);
    Column(video)->addWidget(auto_adjust_);
    Column(video)->addWidget(large_captions_);
    left->addWidget(video);

    QGroupBox* proxy = Group("Proxy Setting", 1569);
    Column(proxy)->addWidget(use_proxy_);
    Column(proxy)->addWidget(
        CFG_Named(new QLabel(QStringLiteral("(It is necessary to restart the Viewer.)"), proxy), 1573));
    left->addWidget(proxy);
    left->addStretch(1);

    QGroupBox* audio = Group("Audio Setting", 1576);
    // The row is created without a parent; adding it to the group's column below gives it one.
    auto* minutes = new QHBoxLayout();
    minutes->addWidget(close_audio_);
    minutes->addWidget(minutes_);
    minutes->addWidget(minutes_spin_);
    minutes->addWidget(CFG_Named(new QLabel(QStringLiteral("minutes"), audio), 1700));
    minutes->addStretch(1);
    minutes->setSpacing(2);
    Column(audio)->addLayout(minutes);
    right->addWidget(audio);

    QGroupBox* focus = Group("Focus Operation Setting", 1578);
    Column(focus)->addWidget(return_focus_);
    right->addWidget(focus);

    QGroupBox* still = Group("Still Frame Capture Setting", 1773);
    Column(still)->addWidget(superimpose_);
    right->addWidget(still);
    right->addStretch(1);

    // The width follows the edit's font: three zeros and 10 pixels more, enough for the two digits
    // of the largest value, 60.
    minutes_->setFixedWidth(minutes_->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 10);
    minutes_spin_->setFixedSize(14, minutes_->sizeHint().height());
    minutes_spin_->SetBuddy(minutes_);
    // The page has to see the edit's loss of focus, as the minutes are clamped there.
    minutes_->installEventFilter(this);

    // Qt emits activated, clicked and textEdited for the user's actions only. Filling the list or
    // showing loaded values therefore does not mark the page as changed. Choosing the same rate
    // again does, since activated comes even when the index stays.
    QObject::connect(frame_rate_, &QComboBox::activated, this, [this] { OnSettingChanged(); });
    for (QCheckBox* box : {large_captions_, auto_adjust_, use_proxy_})
        QObject::connect(box, &QCheckBox::clicked, this, [this] { OnSettingChanged(); });
    QObject::connect(minutes_, &QLineEdit::textEdited, this, [this] { OnSettingChanged(); });
    // This box has its own handler because it also decides whether the minutes can be edited.
    QObject::connect(close_audio_, &QCheckBox::clicked, this, [this] { OnAudioCloseChanged(); });
    for (QCheckBox* box : {return_focus_, superimpose_})
        QObject::connect(box, &QCheckBox::clicked, this, [this] {
            (void)UpdateData(true);
            OnSettingChanged();
        });
    minutes_spin_->OnDelta([this](int delta) { OnMinutesDelta(delta); });
}

bool CCFG_PS_GeneralSettingsPage::OnInitDialog() {
    CFG_SettingsPage::OnInitDialog();
    // The list is emptied first so that filling it twice cannot double the entries. Items are
    // added in the order of the table, which makes an item's index the step that the settings
    // store. This has to happen before LoadSettings, since an index cannot be selected in an empty
    // list.
    frame_rate_->clear();
    for (size_t i = 0; i < kCFG_FrameRateSteps.size(); ++i)
        frame_rate_->addItem(QString::fromStdU16String(CFG_FrameRateText(i)));
    minutes_spin_->SetRange(kCFG_AudioCloseMinutes.low, kCFG_AudioCloseMinutes.high);
    CFG_LimitTyping(minutes_, 2, true);
    LoadSettings();
    PutButtonsToSleep();
    return true;
}

void CCFG_PS_GeneralSettingsPage::LoadSettings() {
    // Without a settings object values_ keeps what it held, and that is shown again.
    if (const nvr_ClientSettings* settings = GetClientSettings())
        values_ = CFG_LoadGeneralSettings(*settings);
    // The automatic adjustment and the proxy option have fixed values, so their boxes only display
    // them.
    auto_adjust_->setEnabled(false);
    use_proxy_->setEnabled(false);
    // Needs the loaded values, as it looks at close_audio in values_ and not at the box.
    EnableMinutes();
    (void)UpdateData(false);
}

void CCFG_PS_GeneralSettingsPage::StoreSettings() {
    // Without a settings object nothing is stored, and values_ stays as it is.
    if (nvr_ClientSettings* settings = GetClientSettings()) CFG_StoreGeneralSettings(values_, *settings);
}

QWidget* CCFG_PS_GeneralSettingsPage::FocusAfterSave() const {
    return frame_rate_;
}

bool CCFG_PS_GeneralSettingsPage::DoDataExchange(bool save) {
    if (save) {
        // The index is -1 when nothing is selected; CFG_StoreGeneralSettings turns that into step
        // 0.
        values_.frame_rate_index = frame_rate_->currentIndex();
        values_.large_captions = large_captions_->isChecked() ? 1 : 0;
        // These two boxes are read like the others although they are disabled;
        // CFG_StoreGeneralSettings ignores both values and writes its constants.
        values_.auto_adjust = auto_adjust_->isChecked() ? 1 : 0;
        values_.use_proxy = use_proxy_->isChecked() ? 1 : 0;
        values_.close_audio = close_audio_->isChecked() ? 1 : 0;
        // The text is taken as typed, possibly empty or out of range, so that reading the controls
        // does not disturb someone who is still typing.
        values_.minutes = minutes_->text().toStdU16String();
        values_.return_default_focus = return_focus_->isChecked() ? 1 : 0;
        values_.superimpose_time = superimpose_->isChecked() ? 1 : 0;
        return true;
    }
    frame_rate_->setCurrentIndex(values_.frame_rate_index);
    large_captions_->setChecked(values_.large_captions != 0);
    auto_adjust_->setChecked(values_.auto_adjust != 0);
    use_proxy_->setChecked(values_.use_proxy != 0);
    close_audio_->setChecked(values_.close_audio != 0);
    // setText would move the cursor to the end and drop the selection and the undo history, so an
    // edit that already shows the right text is left alone.
    if (minutes_->text() != QString::fromStdU16String(values_.minutes))
        minutes_->setText(QString::fromStdU16String(values_.minutes));
    return_focus_->setChecked(values_.return_default_focus != 0);
    superimpose_->setChecked(values_.superimpose_time != 0);
    return true;
}

void CCFG_PS_GeneralSettingsPage::EnableMinutes() {
    // Disabling the edit keeps its text, so the minutes are still saved and are there again when
    // the option is ticked.
    minutes_->setEnabled(values_.close_audio != 0);
    minutes_spin_->setEnabled(values_.close_audio != 0);
}

void CCFG_PS_GeneralSettingsPage::OnAudioCloseChanged() {
    (void)UpdateData(true);
    // Has to follow the reading of the controls, or the minutes would be set by the state before
    // the click.
    EnableMinutes();
    OnSettingChanged();
}

void CCFG_PS_GeneralSettingsPage::OnMinutesDelta(int delta) {
    (void)UpdateData(true);
    // The arrow control is given the number now in the edit, which may have been typed since the
    // last step.
    minutes_spin_->SetPos(CFG_NumberOfText(values_.minutes));
    const std::optional<int32_t> stepped = CFG_StepNumber(values_.minutes, delta, kCFG_AudioCloseMinutes);
    // "60" stepped up by 1 is clamped back to 60, so nothing is changed or reported. An empty edit
    // counts as 0, below the range: a step of 1 in either direction makes it "1".
    if (!stepped) return;
    OnSettingChanged();
    // values_ is changed before the refresh, which copies it into the edit; the other controls
    // were read at the start and so keep their state.
    values_.minutes = CFG_NumberText(*stepped);
    (void)UpdateData(false);
}

void CCFG_PS_GeneralSettingsPage::OnMinutesKillFocus() {
    (void)UpdateData(true);
    // The number is parsed, clamped and written out again: an empty edit becomes "1", "75" becomes
    // "60" and "05" becomes "5".
    const std::u16string clamped =
        CFG_NumberText(CFG_ClampNumber(CFG_NumberOfText(values_.minutes), kCFG_AudioCloseMinutes));
    // The texts are compared, not the numbers, so "05" counts as a change while a proper "5"
    // leaves the page unmarked.
    if (clamped == values_.minutes) return;
    // The edit's text changes: a change of the page, as typing it would be.
    values_.minutes = clamped;
    (void)UpdateData(false);
    OnSettingChanged();
}

bool CCFG_PS_GeneralSettingsPage::eventFilter(QObject* watched, QEvent* event) {
    // The minutes are corrected before the edit handles the event itself; the event then goes to
    // the base class, which decides whether the edit receives it.
    if (watched == minutes_ && event->type() == QEvent::FocusOut) OnMinutesKillFocus();
    return CFG_SettingsPage::eventFilter(watched, event);
}
