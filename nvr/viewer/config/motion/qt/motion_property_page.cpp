// One motion area's recording settings page (see motion_property_page.h).
#include "nvr/viewer/config/motion/qt/motion_property_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "nvr/viewer/config/outputs/external_output_rows.h"
#include "nvr/viewer/config/settings/qt/typing_limit.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/config_view_rules.h"
#include "nvr/viewer/config/view/qt/config_page.h"
#include "nvr/lib/support/log.h"
#include "platform-qt/posted_message.h"

namespace {

// Keeps one motion area's recording settings in values_ and moves them to and from the page's
// widgets. The constructor builds the widgets, Begin takes an area's settings, and OnInitDialog
// then fills the widgets, so Begin has to run first. DoDataExchange works both ways: true reads
// the widgets into values_, false writes values_ to them. User edits go through Changed, which
// marks the page and reads the widgets back, except a rate picked from the list, which stores its
// step directly. The owning dialog polls Values and Records and is told by a posted message when
// the page is left.
QString PageText(const std::u16string& s) { return QString::fromStdU16String(s); }
QString PageString(uint32_t id) { return PageText(CFG_String(id)); }

// Entry i of the three arrays belongs to the same output row, so their order must stay in step.
constexpr int kOutputLabelIds[3] = {1513, 1514, 1515};
constexpr int kOutputNameIds[3] = {1508, 1510, 1512};
constexpr int kOutputStateIds[3] = {1507, 1509, 1511};

}  // namespace

CCFG_PS_RS_MD_MotionPropertyPage::CCFG_PS_RS_MD_MotionPropertyPage() : NVR_PropertyPage(881, 0) {
    auto* grid = new QGridLayout(this);
    grid->addWidget(CFG_Named(new QLabel(tr("Area Name"), this), 1779), 0, 0);
    name_ = CFG_Named(new QLineEdit(this), 1778);
    name_->setReadOnly(true);
    grid->addWidget(name_, 0, 1, 1, 3);
    record_ = CFG_Named(new QCheckBox(tr("Record on this area"), this), 1780);
    grid->addWidget(record_, 1, 0, 1, 4);
    grid->addWidget(new QLabel(tr("Priority for this Event"), this), 2, 0);
    priority_ = CFG_Named(new QComboBox(this), 1041);
    // prioritySelection holds the list index, so the order in which these strings are added
    // decides what gets stored.
    for (uint32_t id = IDS_MD_PRIORITY_FIRST; id < IDS_MD_PRIORITY_FIRST + 5; ++id) priority_->addItem(PageString(id));
    grid->addWidget(priority_, 2, 1, 1, 3);
    grid->addWidget(new QLabel(tr("Max. Frame Rate"), this), 3, 0);
    rate_ = CFG_Named(new QComboBox(this), 1257);
    rate_->setEditable(true);
    // Items are added in the order of kCFG_FrameRateSteps because the activated handler turns an
    // item index straight into a step.
    for (size_t i = 0; i < kCFG_FrameRateSteps.size(); ++i) rate_->addItem(PageText(CFG_FrameRateText(i)));
    grid->addWidget(rate_, 3, 1);
    grid->addWidget(new QLabel(tr("frames / sec."), this), 3, 2);
    grid->addWidget(new QLabel(tr("Record for"), this), 4, 0);
    pre_ = CFG_Named(new QLineEdit(this), 1258);
    CFG_LimitTyping(pre_, 2, true);
    grid->addWidget(pre_, 4, 1);
    grid->addWidget(new QLabel(tr("sec. before event"), this), 4, 2);
    grid->addWidget(new QLabel(tr("Record for"), this), 5, 0);
    post_ = CFG_Named(new QLineEdit(this), 1061);
    CFG_LimitTyping(post_, 3, true);
    grid->addWidget(post_, 5, 1);
    grid->addWidget(new QLabel(tr("sec. after event"), this), 5, 2);
    for (int i = 0; i < 3; ++i) {
        outputLabels_[size_t(i)] =
            CFG_Named(new QLabel(tr("Output %1 :").arg(i + 1), this), kOutputLabelIds[i]);
        outputNames_[size_t(i)] = CFG_Named(new QLineEdit(this), kOutputNameIds[i]);
        outputNames_[size_t(i)]->setReadOnly(true);
        outputStates_[size_t(i)] = CFG_Named(new QComboBox(this), kOutputStateIds[i]);
        // DoDataExchange relies on this order: index 0 is "not specified", index 1 is on.
        outputStates_[size_t(i)]->addItem(PageString(IDS_OUTPUT_NOT_SPECIFIED));
        outputStates_[size_t(i)]->addItem(PageString(IDS_OUTPUT_ON));
        grid->addWidget(outputLabels_[size_t(i)], 6 + i, 0);
        grid->addWidget(outputNames_[size_t(i)], 6 + i, 1);
        grid->addWidget(outputStates_[size_t(i)], 6 + i, 2, 1, 2);
        // Rows stay hidden until OnInitDialog shows the first outputCount of them.
        outputLabels_[size_t(i)]->hide();
        outputNames_[size_t(i)]->hide();
        outputStates_[size_t(i)]->hide();
        connect(outputStates_[size_t(i)], &QComboBox::activated, this, [this] { Changed(); });
    }
    grid->setRowStretch(9, 1);

    // activated, textEdited and clicked fire for user actions only, so filling the widgets in
    // DoDataExchange(false) does not mark the page modified.
    connect(priority_, &QComboBox::activated, this, [this] { Changed(); });
    connect(pre_, &QLineEdit::textEdited, this, [this] { Changed(); });
    connect(post_, &QLineEdit::textEdited, this, [this] { Changed(); });
    connect(rate_->lineEdit(), &QLineEdit::textEdited, this, [this] { Changed(); });
    // Takes the rate from the index instead of parsing the text. Pressing Enter on typed text can
    // append it to an editable list, giving an index past the steps; the check then leaves
    // values_.rate as the typing handler read it.
    connect(rate_, &QComboBox::activated, this, [this](int i) {
        values_.modified = true;
        if (i >= 0 && size_t(i) < kCFG_FrameRateSteps.size()) values_.rate = kCFG_FrameRateSteps[size_t(i)];
    });
    // Changed has to come first: it copies the box into values_.record, which the rule then
    // overrides. If the last recording area is unticked, the rule answers true, which differs from
    // the click, and the refill ticks the box again.
    connect(record_, &QCheckBox::clicked, this, [this](bool on) {
        Changed();
        values_.record = CFG_MotionRecordAfterClick(on, othersRecord_);
        if (values_.record != on) DoDataExchange(false);
        EnableControls();
    });
}

void CCFG_PS_RS_MD_MotionPropertyPage::Begin(const Setup& setup) {
    setup_ = setup;
    SetCaption(PageText(setup.title));
    values_ = CFG_MotionPageValuesOf(setup.area);
    // Until the page is shown, Records answers from the area's own flag. With othersRecord_ true,
    // unticking is allowed until the dialog says that no other area records.
    shown_ = false;
    othersRecord_ = true;
}

bool CCFG_PS_RS_MD_MotionPropertyPage::IsSingle() const {
    // The title doubles as the mark of the one-page layout, so Begin must be given exactly this
    // string for it.
    return setup_.title == CFG_String(IDS_MD_RECORDING_SETTINGS);
}

CFG_MotionPageValues CCFG_PS_RS_MD_MotionPropertyPage::Values() const {
    CFG_MotionPageValues v = values_;
    v.shown = shown_;
    return v;
}

bool CCFG_PS_RS_MD_MotionPropertyPage::Records() const {
    return shown_ ? values_.record : setup_.area.enabled != 0;
}

bool CCFG_PS_RS_MD_MotionPropertyPage::OnInitDialog() {
    NVR_PropertyPage::OnInitDialog();
    log_detail("CCFG_PS_RS_MD_MotionPropertyPage::OnInitDialog() Creating Dialog\n");
    shown_ = true;
    // Replaces the area's own rate before the first fill, so the box shows the forced one.
    if (setup_.forced) values_.rate = setup_.forcedRate;
    for (int i = 0; i < 3; ++i) {
        const bool shown = i < setup_.outputCount;
        outputLabels_[size_t(i)]->setVisible(shown);
        outputNames_[size_t(i)]->setVisible(shown);
        outputStates_[size_t(i)]->setVisible(shown);
        if (shown) outputNames_[size_t(i)]->setText(PageText(setup_.outputNames[size_t(i)]));
    }
    pre_->setEnabled(!setup_.continuous);
    DoDataExchange(false);
    EnableControls();
    return true;
}

bool CCFG_PS_RS_MD_MotionPropertyPage::OnKillActive() {
    if (setup_.dialog != nullptr)
        static_cast<void>(platform::qt::post_message(setup_.dialog, kCFG_MotionPageLeftMessage, 0, 0));
    return NVR_PropertyPage::OnKillActive();
}

bool CCFG_PS_RS_MD_MotionPropertyPage::DoDataExchange(bool save) {
    if (save) {
        values_.record = record_->isChecked();
        values_.prioritySelection = priority_->currentIndex();
        bool ok = false;
        const double rate = rate_->currentText().toDouble(&ok);
        if (!ok) return false;  // no number in the frame-rate box
        values_.rate = rate;
        values_.preText = pre_->text().toStdU16String();
        values_.postText = post_->text().toStdU16String();
        for (size_t i = 0; i < 3; ++i) values_.outputSelections[i] = outputStates_[i]->currentIndex() == 1 ? 1 : 0;
        return true;
    }
    name_->setText(PageText(setup_.areaName));
    record_->setChecked(values_.record);
    priority_->setCurrentIndex(values_.prioritySelection);
    if (setup_.forced) {
        // Clearing the selection empties the edit text too, so it must precede setEditText. The
        // text is that of the step CFG_FrameRateToIndex finds for the rate.
        rate_->setCurrentIndex(-1);
        rate_->setEditText(PageText(CFG_FrameRateText(size_t(CFG_FrameRateToIndex(values_.rate)))));
    } else {
        rate_->setCurrentIndex(CFG_FrameRateToIndex(values_.rate));
    }
    pre_->setText(PageText(values_.preText));
    post_->setText(PageText(values_.postText));
    for (size_t i = 0; i < 3; ++i) outputStates_[i]->setCurrentIndex(values_.outputSelections[i] != 0 ? 1 : 0);
    return true;
}

void CCFG_PS_RS_MD_MotionPropertyPage::EnableControls() {
    if (!shown_) return;
    // Depends on values_.record, so it has to run again after that flag changes.
    const CFG_MotionPageEnabling e = CFG_MotionPageEnable(IsSingle(), values_.record, setup_.forced,
                                                          setup_.continuous, CFG_MotionOutputsFixed(setup_.cameraType));
    record_->setEnabled(e.recordBox);
    priority_->setEnabled(e.priority);
    rate_->setEnabled(e.rate);
    pre_->setEnabled(e.pre);
    post_->setEnabled(e.post);
    for (QComboBox* state : outputStates_) state->setEnabled(e.outputs);
}

void CCFG_PS_RS_MD_MotionPropertyPage::Changed() {
    // Set before the read, so the edit still counts as a change when the rate text is no number
    // and the read stops early.
    values_.modified = true;
    SetModified(true);
    DoDataExchange(true);
}
